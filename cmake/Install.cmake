# What `cmake --install` and the Debian package put where.
#   runtime: bin/Project2, bin/mvrdb, share/project2/player/ (the page and the
#            Flash player's files with their licences), the manual pages.
#   devel:   the engine's static libraries, its headers below include/project2
#            and the CMake package MVREngine (find_package(MVREngine)).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS mvrdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TARGET Project2)
  install(TARGETS Project2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # The copies the build made (moviehost/CMakeLists.txt); Project2 looks for them
  # in share/project2/player beside its bin folder.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share/project2/player/ DESTINATION ${CMAKE_INSTALL_DATADIR}/project2/player COMPONENT runtime)
endif()

# Manual pages: every docs/man/*.1 is installed into man1.
file(GLOB mvr_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
if(mvr_man_pages)
  install(FILES ${mvr_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# The engine for client programs: the component layer and everything below it.
set(mvr_engine_libraries platform_base mvr_common mvr_types mvr_crypto mvr_compression mvr_core mvr_disk
    mvr_local mvr_components)
install(TARGETS ${mvr_engine_libraries} EXPORT MVREngineTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
foreach(dir engine platform)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/ DESTINATION ${MVR_INSTALL_INCLUDEDIR}/${dir} COMPONENT devel
          FILES_MATCHING PATTERN "*.h" PATTERN "gtk" EXCLUDE)
endforeach()
set(mvr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/MVREngine)
install(EXPORT MVREngineTargets NAMESPACE MVREngine:: DESTINATION ${mvr_cmake_dir} COMPONENT devel)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/MVREngineConfig.cmake.in
  ${CMAKE_BINARY_DIR}/MVREngineConfig.cmake INSTALL_DESTINATION ${mvr_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MVREngineConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MVREngineConfig.cmake ${CMAKE_BINARY_DIR}/MVREngineConfigVersion.cmake
        DESTINATION ${mvr_cmake_dir} COMPONENT devel)

# cpack -G DEB: project2 (the programs; runtime libraries only) and project2-dev (the engine).
set(CPACK_PACKAGE_NAME project2)
set(CPACK_PACKAGE_VENDOR "Project2 developers")
set(CPACK_PACKAGE_CONTACT "Project2 developers <project2@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Full-screen courseware player and its content database tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME project2)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION education)
# The sound output's GStreamer plugins are loaded at run time; the linked
# libraries come from dpkg-shlibdeps (with their versions) where it is there.
set(mvr_plugin_depends "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
find_program(MVR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MVR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${mvr_plugin_depends}")
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libgtk-3-0, libwebkit2gtk-4.1-0, libgstreamer1.0-0, \
${mvr_plugin_depends}, libcrypto++8, zlib1g, libbz2-1.0, libdeflate0, libicu72, libxrandr2, libx11-6")
endif()
set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME project2-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "libcrypto++-dev, libdeflate-dev, zlib1g-dev, libbz2-dev, libicu-dev, pkg-config")
include(CPack)
