// Start-up of the real corvane-server program as far as the bridge library
// decides it: without any bridge library the program stops before it parses
// its address, with exactly the runtime's start-up report; with a bridge
// library beside it (here the fake, under the real library's name) it serves.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "proto/jab.grpc.pb.h"
#include "tests/server/server_process.h"

namespace corvane {
namespace {

using testing_support::ServerProcess;

// A private directory holding a copy of the program and, optionally, a bridge
// library beside it.
class ProgramDirectory {
 public:
  explicit ProgramDirectory(const char* bridge_library) {
    char pattern[] = "/tmp/corvane-startup-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    program_ = directory_ / "corvane-server";
    std::filesystem::copy_file(CORVANE_SERVER_PROGRAM, program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    if (bridge_library != nullptr) {
      std::filesystem::copy_file(bridge_library, directory_ / "libcorvane-bridge.so");
    }
  }
  ~ProgramDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  std::string program() const { return program_.string(); }

 private:
  std::filesystem::path directory_;
  std::filesystem::path program_;
};

// The environment of the child without anything that could lead the loader
// to another bridge library.
std::vector<std::string> clean_environment() { return {"LD_LIBRARY_PATH="}; }

TEST(ServerStartup, WithoutBridgeLibraryTheRuntimeFailsBeforeTheAddressIsParsed) {
  ProgramDirectory directory(nullptr);
  const std::string kReport =
      "Error: Error during JabRuntime initialization\n\nCaused by:\n    Failed to initialize Java Access Bridge\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"localhost"},
                                               std::vector<std::string>{"not-an-address", "99999"}}) {
    ServerProcess process(directory.program(), args, clean_environment());
    EXPECT_EQ(process.wait_for_exit(), 1);
    EXPECT_EQ(process.standard_output(), "");
    EXPECT_EQ(process.standard_error(), kReport);
  }
}

TEST(ServerStartup, WithTheFakeBridgeBesideItTheProgramServes) {
  ProgramDirectory directory(CORVANE_FAKE_BRIDGE);
  const int port = testing_support::free_loopback_port();
  ServerProcess process(directory.program(), {"127.0.0.1", std::to_string(port)}, clean_environment());
  EXPECT_EQ(process.read_stdout_line(), "JAB gRPC Server listening on 127.0.0.1:" + std::to_string(port) + "\n");
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(60)));
  auto stub = jab::JabService::NewStub(channel);

  grpc::ClientContext list_context;
  jab::ListJavaWindowsResponse windows;
  ASSERT_TRUE(stub->ListJavaWindows(&list_context, jab::Empty(), &windows).ok());
  EXPECT_EQ(windows.windows_size(), 0);  // the fake starts with no windows

  grpc::ClientContext hwnd_context;
  jab::GetSelectedWindowHwndResponse hwnd;
  grpc::Status status = stub->GetSelectedWindowHwnd(&hwnd_context, jab::Empty(), &hwnd);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), "No window selected. Call SelectWindow first.");

  grpc::ClientContext select_context;
  jab::WindowInfo window;
  jab::Empty empty;
  status = stub->SelectWindow(&select_context, window, &empty);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(),
            "WindowInfo { hwnd: 0, title: \"\" } does not contain a hwnd to a valid Java window");
  EXPECT_FALSE(process.has_exited());
}

#ifdef CORVANE_LINUX_BRIDGE
// With the real Linux bridge and a socket directory it must refuse (open to others, or a
// symbolic link someone else could have planted), the window list is empty and the server says
// why on standard error, once however often it is asked.
TEST(ServerStartup, RefusedSocketDirectoryIsExplainedOnceOnStandardError) {
  ProgramDirectory directory(CORVANE_LINUX_BRIDGE);
  struct Unfit {
    const char* reason;
    void (*make)(const std::filesystem::path& socket_directory);
  };
  const Unfit cases[] = {
      {"open to group or others",
       [](const std::filesystem::path& path) {
         std::filesystem::create_directory(path);
         std::filesystem::permissions(path, std::filesystem::perms::all);
       }},
      {"not a directory",
       [](const std::filesystem::path& path) {
         std::filesystem::create_directory(path.string() + "-real");
         std::filesystem::create_directory_symlink(path.string() + "-real", path);
       }},
  };
  for (const Unfit& unfit : cases) {
    char pattern[] = "/tmp/corvane-runtime-XXXXXX";
    const std::filesystem::path runtime = ::mkdtemp(pattern);
    unfit.make(runtime / "corvane-bridge");
    const int port = testing_support::free_loopback_port();
    ServerProcess process(directory.program(), {"127.0.0.1", std::to_string(port)},
                          {"LD_LIBRARY_PATH=", "XDG_RUNTIME_DIR=" + runtime.string()});
    EXPECT_EQ(process.read_stdout_line(), "JAB gRPC Server listening on 127.0.0.1:" + std::to_string(port) + "\n");
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(60)));
    auto stub = jab::JabService::NewStub(channel);
    for (int i = 0; i < 3; ++i) {
      grpc::ClientContext context;
      jab::ListJavaWindowsResponse windows;
      ASSERT_TRUE(stub->ListJavaWindows(&context, jab::Empty(), &windows).ok());
      EXPECT_EQ(windows.windows_size(), 0);
    }
    ASSERT_TRUE(process.wait_for_stderr_line());
    process.kill();
    EXPECT_EQ(process.standard_error(),
              "Warning: no Java application can be reached: socket directory " + (runtime / "corvane-bridge").string() +
                  " refused: " + unfit.reason +
                  ". Set XDG_RUNTIME_DIR to a directory of your own with mode 0700, for the server and the Java "
                  "applications alike.\n")
        << unfit.reason;
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
  }
}
#endif

}  // namespace
}  // namespace corvane
