# Helpers that keep each subsystem's CMakeLists short: a library is every .cpp in its
# folders, a test suite is every .cpp in its test folder.

include(GNUInstallDirs)
# The installed engine's headers keep their source paths ("engine/components/table.h") below this.
set(MVR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/project2)

# mvr_library(NAME DIRS dir... [EXTRA_SOURCES f...] DEPS target...)
function(mvr_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXTRA_SOURCES;DEPS" ${ARGN})
  set(sources ${ARG_EXTRA_SOURCES})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # A subsystem that has only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
                                                 $<INSTALL_INTERFACE:${MVR_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${MVR_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# mvr_test_suite(NAME DIR dir DEPS target... [DECODER_THREADS n]): one gtest binary per test
# folder. With DECODER_THREADS its tests run a second time, prefixed "threads<n>.", with
# MVR_TEST_DECODER_THREADS=n (the BLOB tests then read through a pool of n decoder threads).
function(mvr_test_suite name)
  cmake_parse_arguments(ARG "" "DIR;DECODER_THREADS" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    MVR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MVR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
  if(ARG_DECODER_THREADS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "threads${ARG_DECODER_THREADS}."
      PROPERTIES LABELS "${name}_threads${ARG_DECODER_THREADS}" ENVIRONMENT "MVR_TEST_DECODER_THREADS=${ARG_DECODER_THREADS}")
  endif()
endfunction()
