set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Only what is marked CONDUIT_EXPORT leaves the shared library. Inline functions of the marked classes stay visible:
# a static inside one, such as the host's local-copy entry, must be one object for the host and the library alike.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers -fno-semantic-interposition)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 gives these for sound uses of std::string, std::optional and std::variant once it has inlined them.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
endif()

set(CONDUIT_SANITIZERS "" CACHE STRING "Sanitizers to build with, as -fsanitize takes them")
if(CONDUIT_SANITIZERS)
  add_compile_options(-fsanitize=${CONDUIT_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${CONDUIT_SANITIZERS})
endif()

# Neither is needed; both shorten the wait.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()
find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
endif()
