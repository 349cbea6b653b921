# corvane_add_test: one GoogleTest program and its tests, the same way in
# every test directory.
#
#   corvane_add_test(NAME
#     SOURCES files...          (default: NAME.cc)
#     LIBRARIES targets...      (linked privately; each must be a CMake target)
#     DEFINITIONS defs...       (compile definitions)
#     DEPENDS targets...        (built first, for programs and libraries the test runs or loads)
#     LABELS labels...          (e2e marks a test that needs an X display and a JVM, which
#                                scripts/test.sh --quick leaves out; such a program runs on
#                                an Xvfb of its own, tests/support/private_display.cc)
#     TIMEOUT seconds           (per test, default 600)
#     DISCOVERY_MODE mode       (gtest_discover_tests' mode, default POST_BUILD)
#     DISCOVERY_TIMEOUT seconds (default 60)
#     ONE_TEST name             (the whole program is one ctest test of that name, for suites
#                                that share one process's state, instead of one test per case)
#     SKIP_REGULAR_EXPRESSION r (with ONE_TEST: output that marks the run as skipped))
#
# A library or dependency that is not a target is a configure error, checked
# once the whole project is read (so a target of a later directory counts):
# a test never silently drops out of the build.
include_guard(GLOBAL)

function(corvane_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TIMEOUT;DISCOVERY_MODE;DISCOVERY_TIMEOUT;ONE_TEST;SKIP_REGULAR_EXPRESSION"
    "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;LABELS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "corvane_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${name}.cc)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  if(NOT arg_DISCOVERY_MODE)
    set(arg_DISCOVERY_MODE POST_BUILD)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  set(labels ${arg_LABELS})
  # Under Wine a crash in a thread that ends while the process exits can leave the exit status 0:
  # Wine's report of it fails the test.
  set(crash_property "")
  if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
    set(crash_property FAIL_REGULAR_EXPRESSION "wine:.Unhandled")
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  # End-to-end programs run on an X display of their own (tests/support/private_display.cc).
  if("e2e" IN_LIST labels AND NOT WIN32)
    target_link_libraries(${name} PRIVATE corvane_private_display)
    list(APPEND arg_LIBRARIES corvane_private_display)
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  # Generator expressions and linker flags are not targets to look for.
  set(required "")
  foreach(item IN LISTS arg_LIBRARIES arg_DEPENDS)
    if(NOT item MATCHES "^(\\$<|-)" AND NOT item STREQUAL CMAKE_DL_LIBS AND NOT item STREQUAL "${CMAKE_DL_LIBS}")
      list(APPEND required ${item})
    endif()
  endforeach()
  corvane_require_targets(${name} ${required})

  if(arg_ONE_TEST)
    add_test(NAME ${arg_ONE_TEST} COMMAND ${name})
    set_tests_properties(${arg_ONE_TEST} PROPERTIES TIMEOUT ${arg_TIMEOUT} ${crash_property})
    if(labels)
      set_tests_properties(${arg_ONE_TEST} PROPERTIES LABELS "${labels}")
    endif()
    if(arg_SKIP_REGULAR_EXPRESSION)
      set_tests_properties(${arg_ONE_TEST} PROPERTIES SKIP_REGULAR_EXPRESSION "${arg_SKIP_REGULAR_EXPRESSION}")
    endif()
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE ${arg_DISCOVERY_MODE}
      DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT}
      TEST_LIST ${name}_discovered
      PROPERTIES TIMEOUT ${arg_TIMEOUT} ${crash_property})
    # The labels are a list, which the discovery's PROPERTIES would read as
    # more property names: they are set on the discovered tests after them.
    if(labels)
      set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
      file(WRITE ${label_file}
        "if(${name}_discovered)\n  set_tests_properties(\${${name}_discovered} PROPERTIES LABELS \"${labels}\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
    endif()
  endif()
endfunction()

# Records that `user` (a test or a library of tests) needs these targets;
# checked once the whole project is read.
function(corvane_require_targets user)
  foreach(target ${ARGN})
    set_property(GLOBAL APPEND PROPERTY CORVANE_TEST_REQUIREMENTS "${user}=${target}")
  endforeach()
endfunction()

# Fails the configuration when a test's library or dependency names no target.
function(corvane_check_test_requirements)
  get_property(requirements GLOBAL PROPERTY CORVANE_TEST_REQUIREMENTS)
  set(missing "")
  foreach(requirement IN LISTS requirements)
    string(REPLACE "=" ";" pair "${requirement}")
    list(GET pair 1 target)
    if(NOT TARGET ${target})
      list(GET pair 0 user)
      string(APPEND missing "\n  ${user} needs ${target}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "tests need what this build does not define:${missing}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL corvane_check_test_requirements)
