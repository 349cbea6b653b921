# Finds the third-party libraries and defines imported targets for them:
#   corvane::absl (Abseil's header-only annotations: the lock annotations that
#   clang's thread-safety analysis checks), corvane::grpc, corvane::re2,
#   corvane::tbb, corvane::icu, corvane::cli11, corvane::png, corvane::xcb (Linux only: the X display connection of
#   screen capture), corvane::httplib and corvane::json (the WebDriver endpoint, where found), GTest::gtest_main, benchmark::benchmark.
find_package(Threads REQUIRED)

# Windows: every library through its own CMake package, so no pkg-config:
# from vcpkg (vcpkg.json; CMakePresets.json passes vcpkg's toolchain file),
# whose code generators are its host tools; or, cross-compiled with mingw-w64,
# from the prefix of scripts/build-windows-deps.sh (static libraries), whose
# code generators are the build machine's protoc and grpc_cpp_plugin of the
# same versions.
if(WIN32)
  find_package(absl CONFIG REQUIRED)
  find_package(protobuf CONFIG REQUIRED)
  # The prefix's OpenSSL is static: so declared, its targets bring the system
  # libraries it needs (ws2_32, crypt32) after it on the link line.
  if(CORVANE_MINGW_PREFIX)
    set(OPENSSL_USE_STATIC_LIBS ON)
    # The prefix's patched POSIX thread library comes before the toolchain's
    # for the -lpthread the compiler driver adds to every link.
    add_link_options("-L${CORVANE_MINGW_PREFIX}/lib")
  endif()
  find_package(gRPC CONFIG REQUIRED)
  find_package(re2 CONFIG REQUIRED)
  find_package(TBB CONFIG REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n data)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(PNG REQUIRED)
  if(TARGET protobuf::protoc AND TARGET gRPC::grpc_cpp_plugin)
    set(PROTOC $<TARGET_FILE:protobuf::protoc>)
    set(GRPC_CPP_PLUGIN $<TARGET_FILE:gRPC::grpc_cpp_plugin>)
  else()
    find_program(PROTOC protoc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  endif()

  if(NOT TARGET corvane::grpc)
    add_library(corvane::absl INTERFACE IMPORTED)
    target_link_libraries(corvane::absl INTERFACE absl::core_headers)
    add_library(corvane::grpc INTERFACE IMPORTED)
    target_link_libraries(corvane::grpc INTERFACE gRPC::grpc++ protobuf::libprotobuf)
    add_library(corvane::re2 INTERFACE IMPORTED)
    target_link_libraries(corvane::re2 INTERFACE re2::re2)
    add_library(corvane::tbb INTERFACE IMPORTED)
    target_link_libraries(corvane::tbb INTERFACE TBB::tbb)
    add_library(corvane::icu INTERFACE IMPORTED)
    # In the order a static link needs: each before what it uses.
    target_link_libraries(corvane::icu INTERFACE ICU::i18n ICU::uc ICU::data)
    # A static ICU (an archive, not a DLL's import library) must be declared
    # so, or its headers declare every function as imported from a DLL.
    if(ICU_UC_LIBRARY MATCHES "\\.a$" AND NOT ICU_UC_LIBRARY MATCHES "\\.dll\\.a$")
      target_compile_definitions(corvane::icu INTERFACE U_STATIC_IMPLEMENTATION)
    endif()
    add_library(corvane::cli11 INTERFACE IMPORTED)
    target_link_libraries(corvane::cli11 INTERFACE CLI11::CLI11)
    add_library(corvane::png INTERFACE IMPORTED)
    target_link_libraries(corvane::png INTERFACE PNG::PNG)
  endif()

  # A test that links a DLL finds it beside itself: executables and DLLs of
  # the build share one output directory.
  if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()

  if(CORVANE_BUILD_TESTS)
    find_package(GTest CONFIG REQUIRED)
    include(GoogleTest)
  endif()
  if(CORVANE_BUILD_BENCHMARKS)
    find_package(benchmark CONFIG REQUIRED)
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)

find_package(absl CONFIG REQUIRED)
find_package(Protobuf REQUIRED)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(TBB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(CLI11 CONFIG QUIET)
find_package(PNG REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# The X authority file: the screen capture opens the display's socket itself (so that it can end a
# connection to a display that stopped answering) and looks its entry up as XCB's own, unexported,
# lookup does.
pkg_check_modules(XAU REQUIRED IMPORTED_TARGET xau)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
find_program(PROTOC protoc REQUIRED)
# The WebDriver endpoint: cpp-httplib (Debian builds it as a library, so its Cflags name the options
# it was built with) and nlohmann-json.
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3.10 QUIET)

if(NOT TARGET corvane::grpc)
  add_library(corvane::absl INTERFACE IMPORTED)
  target_link_libraries(corvane::absl INTERFACE absl::core_headers)
  add_library(corvane::grpc INTERFACE IMPORTED)
  target_link_libraries(corvane::grpc INTERFACE PkgConfig::GRPCPP protobuf::libprotobuf)
  add_library(corvane::re2 INTERFACE IMPORTED)
  target_link_libraries(corvane::re2 INTERFACE PkgConfig::RE2)
  add_library(corvane::tbb INTERFACE IMPORTED)
  target_link_libraries(corvane::tbb INTERFACE TBB::tbb)
  add_library(corvane::icu INTERFACE IMPORTED)
  target_link_libraries(corvane::icu INTERFACE ICU::uc ICU::i18n ICU::data)
  add_library(corvane::cli11 INTERFACE IMPORTED)
  if(TARGET CLI11::CLI11)
    target_link_libraries(corvane::cli11 INTERFACE CLI11::CLI11)
  endif()
  add_library(corvane::png INTERFACE IMPORTED)
  target_link_libraries(corvane::png INTERFACE PNG::PNG)
  add_library(corvane::xcb INTERFACE IMPORTED)
  target_link_libraries(corvane::xcb INTERFACE PkgConfig::XCB PkgConfig::XAU)
  if(TARGET PkgConfig::HTTPLIB AND TARGET nlohmann_json::nlohmann_json)
    add_library(corvane::httplib INTERFACE IMPORTED)
    target_link_libraries(corvane::httplib INTERFACE PkgConfig::HTTPLIB)
    add_library(corvane::json INTERFACE IMPORTED)
    target_link_libraries(corvane::json INTERFACE nlohmann_json::nlohmann_json)
  endif()
endif()

if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(CORVANE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
