# Project-wide warning flags; MVR_WERROR turns them into errors (scripts/build.sh
# and so CI and the developer scripts build with it on).
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(MVR_WERROR)
  add_compile_options(-Werror)
endif()
