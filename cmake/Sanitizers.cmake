# AddressSanitizer + UndefinedBehaviorSanitizer for the second CI build.
# -fno-sanitize-recover=all: the first report ends the process with an error,
# so undefined behaviour fails a test run or a fuzzing campaign instead of
# scrolling past.
if(MVR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(MVR_SANITIZED=1)
endif()

# ThreadSanitizer for the engine's tests (the CI builds only the BLOB test suites with it).
if(MVR_TSAN)
  if(MVR_SANITIZE)
    message(FATAL_ERROR "MVR_TSAN and MVR_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(MVR_SANITIZED=1)
endif()

# Fuzz builds instrument every library for coverage; the targets add the fuzzer main.
if(MVR_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
