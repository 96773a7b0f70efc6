# conduit_module(<name> [ON_LIBRARY] [USES <target>...] [LIBRARIES <library>...])
# Makes the static library conduit_<name> of every source in this folder and below, tests aside.
# USES names the floors below; LIBRARIES what only the sources, not the headers, need.
# ON_LIBRARY, for the host's folders: also makes conduit_<name>_on_library of the same objects, which reaches the
# conduit through its shared library, as a real host does, where conduit_<name> links the static floors for tests.
function(conduit_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ON_LIBRARY" "" "USES;LIBRARIES")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  list(FILTER sources EXCLUDE REGEX "(^|/)tests/|(^|/)main\\.cpp$")
  if(NOT sources)
    # A floor whose sources are still headers only.
    add_library(conduit_${name} INTERFACE)
    target_include_directories(conduit_${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/modules>)
    target_link_libraries(conduit_${name} INTERFACE ${arg_USES})
    return()
  endif()
  if(NOT arg_ON_LIBRARY)
    add_library(conduit_${name} STATIC ${sources})
    target_include_directories(conduit_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/modules>)
    target_link_libraries(conduit_${name} PUBLIC ${arg_USES} PRIVATE ${arg_LIBRARIES})
    return()
  endif()

  # Compiled once: the headers are the same whichever way the conduit is linked.
  add_library(conduit_${name}_objects OBJECT ${sources})
  target_include_directories(conduit_${name}_objects PUBLIC ${PROJECT_SOURCE_DIR}/modules)
  target_link_libraries(conduit_${name}_objects PRIVATE ${arg_USES} ${arg_LIBRARIES})
  add_library(conduit_${name} STATIC $<TARGET_OBJECTS:conduit_${name}_objects>)
  target_link_libraries(conduit_${name} PUBLIC ${arg_USES} PRIVATE ${arg_LIBRARIES})
  set(library_uses conduit_library)
  foreach(use IN LISTS arg_USES)
    if(TARGET ${use}_on_library)
      list(APPEND library_uses ${use}_on_library)
    endif()
  endforeach()
  add_library(conduit_${name}_on_library STATIC $<TARGET_OBJECTS:conduit_${name}_objects>)
  target_link_libraries(conduit_${name}_on_library PUBLIC ${library_uses} PRIVATE ${arg_LIBRARIES})
endfunction()

add_custom_target(threaded_tests)

# conduit_tests(<name> [THREADED] [FOLDER <folder>] [USES <target>...])
# Makes the program <name>_tests of the sources in FOLDER (default: tests) and hands its cases to CTest.
# THREADED tests also run under the thread sanitizer.
function(conduit_tests name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADED" "FOLDER" "USES")
  if(NOT arg_FOLDER)
    set(arg_FOLDER tests)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${arg_FOLDER}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${arg_USES} conduit_testkit GTest::gmock_main)
  # Optimising test code costs far more time than it wins.
  target_compile_options(${name}_tests PRIVATE -O0)

  set(label plain)
  if(arg_THREADED)
    set(label threaded)
    add_dependencies(threaded_tests ${name}_tests)
  endif()
  gtest_discover_tests(${name}_tests TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${label})
endfunction()
