# The Windows build of everything that needs no third-party library: the
# platform seam (platform/win32), the bridge declarations and loader, the
# bridge runtime with its channel, the fake bridge as
# WINDOWSACCESSBRIDGE-64.dll, and their tests. It exists for the mingw-w64
# cross build from Debian, which has no gRPC, ICU, RE2 or oneTBB for Windows;
# the tests run under Wine (see scripts/test-windows.sh).
#
# Included by the top-level CMakeLists.txt instead of the dependency search
# when CORVANE_WIN32_PLATFORM_ONLY is ON.
if(NOT WIN32)
  message(FATAL_ERROR "CORVANE_WIN32_PLATFORM_ONLY builds for Windows: use cmake/toolchain-mingw-w64.cmake")
endif()

find_package(Threads REQUIRED)

if(CORVANE_BUILD_TESTS)
  enable_testing()
  # GoogleTest from its sources (Debian's googletest package), compiled by the
  # cross compiler; its own code is not held to this project's warning flags.
  set(CORVANE_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  get_directory_property(corvane_saved_compile_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${CORVANE_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${corvane_saved_compile_options}")
  foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
  include(GoogleTest)
endif()

# Abseil's lock annotations (header-only thread_annotations.h, used with
# platform/mutex.h by every module that takes a lock): the host's copy
# (Debian's libabsl-dev) serves, reached through a directory that holds only
# absl/, so no other host header can be picked up by the cross compiler.
find_path(CORVANE_HOST_ABSL_INCLUDE_DIR absl/base/thread_annotations.h
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(corvane_absl_only_dir ${CMAKE_BINARY_DIR}/absl-headers)
file(MAKE_DIRECTORY ${corvane_absl_only_dir})
file(CREATE_LINK ${CORVANE_HOST_ABSL_INCLUDE_DIR}/absl ${corvane_absl_only_dir}/absl SYMBOLIC)
add_library(corvane::absl INTERFACE IMPORTED)
set_target_properties(corvane::absl PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${corvane_absl_only_dir}
                                               INTERFACE_INCLUDE_DIRECTORIES ${corvane_absl_only_dir})

add_subdirectory(platform)
add_subdirectory(bridge)

# The part of wrapper/ that needs no ICU or oneTBB: UTF-16 conversion and the
# bridge runtime (pump thread, events, owned references).
set(corvane_wrapper_dir ${PROJECT_SOURCE_DIR}/wrapper)
add_library(corvane_utf16 STATIC ${corvane_wrapper_dir}/util/utf8.cc ${corvane_wrapper_dir}/util/utf16.cc)
target_include_directories(corvane_utf16 PUBLIC ${PROJECT_SOURCE_DIR})
add_library(corvane_win32_runtime STATIC
  ${corvane_wrapper_dir}/access/jab_runtime.cc
  ${corvane_wrapper_dir}/access/jab_object.cc
  ${corvane_wrapper_dir}/access/jab_event.cc
  ${corvane_wrapper_dir}/access/java_windows.cc
  ${corvane_wrapper_dir}/access/loaded_bridge.cc)
target_include_directories(corvane_win32_runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(corvane_win32_runtime PUBLIC corvane_bridge corvane_platform corvane_utf16 Threads::Threads)

if(CORVANE_BUILD_TESTS)
  add_subdirectory(tests/win32)
endif()
