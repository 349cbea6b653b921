/*
 * Drives a real server process and a Swing application through a gRPC client. SetUp() goes from a
 * private runtime directory to a listening server to a connected stub, and open_window() then
 * starts the application if needed, sends its command, and finds and selects the window over that
 * stub. TearDown() copes with a SetUp() that stopped at any of these steps.
 */
#include "tests/support/swing_server_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane::test_support {

void SwingServerTest::SetUp() {
  if (!testing::display_available()) GTEST_SKIP() << "DISPLAY is not set: end-to-end tests need an X server";
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/corvane-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  runtime_directory_ = pattern;
  ::setenv("XDG_RUNTIME_DIR", runtime_directory_.c_str(), 1);
  port_ = testing_support::free_loopback_port();
  server_ = std::make_unique<testing_support::ServerProcess>(
      CORVANE_SERVER_PROGRAM, std::vector<std::string>{"127.0.0.1", std::to_string(port_)});
  // Reading this line holds the test until the server reports that it listens; the comparison
  // includes the newline.
  ASSERT_EQ(server_->read_stdout_line(), "JAB gRPC Server listening on 127.0.0.1:" + std::to_string(port_) + "\n")
      << server_->standard_error();
  // Window pictures are larger than gRPC's default limit of a received message.
  grpc::ChannelArguments arguments;
  // 64 * 1024 * 1024 is 67108864 bytes, against a default of 4 MiB.
  arguments.SetMaxReceiveMessageSize(64 * 1024 * 1024);
  channel_ =
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials(), arguments);
  ASSERT_TRUE(channel_->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(60)));
  stub_ = jab::JabService::NewStub(channel_);
}

void SwingServerTest::TearDown() {
  // GoogleTest calls TearDown() after a skipped or failed SetUp() too, so server_ may be null. The
  // exit check has to precede reset(), which ends the process.
  if (server_) {
    EXPECT_FALSE(server_->has_exited()) << server_->standard_error();
    server_.reset();
  }
  app_.reset();
  if (!runtime_directory_.empty()) {
    // With an error code remove_all reports a failure here instead of throwing, so a leftover
    // directory does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(runtime_directory_, ignored);
  }
}

void SwingServerTest::start_app() {
  std::string error;
  app_ = testing::SwingApp::start_test_app(&error);
  ASSERT_NE(app_, nullptr) << error;
}

void SwingServerTest::open_window(const std::string& command, const std::string& title) {
  if (!app_) {
    // A fatal failure inside start_app() returns only from start_app(); without this wrapper the
    // code would go on to use a null app_.
    ASSERT_NO_FATAL_FAILURE(start_app());
  }
  if (!command.empty()) {
    ASSERT_TRUE(app_->command(command)) << app_->error_output();
  }
  window_ = wait_for_window(title);
  ASSERT_TRUE(window_.has_value());
  const grpc::Status selected = select(*window_);
  ASSERT_TRUE(selected.ok()) << selected.error_message();
}

std::optional<jab::WindowInfo> SwingServerTest::wait_for_window(const std::string& title, jab::TitleMatch match,
                                                                bool ignore_case) {
  grpc::ClientContext context;
  jab::WindowLocator request;
  request.set_title(title);
  request.set_match(match);
  request.set_ignore_case(ignore_case);
  request.set_timeout_ms(std::chrono::milliseconds(testing::kStartTimeout).count());
  jab::WindowInfo window;
  const grpc::Status status = stub_->WaitForWindow(&context, request, &window);
  EXPECT_TRUE(status.ok()) << title << ": " << status.error_message();
  // The expectation above does not stop the test, so callers must check for an empty result, as
  // open_window() does.
  if (!status.ok()) return std::nullopt;
  return window;
}

grpc::Status SwingServerTest::select(const jab::WindowInfo& window) {
  grpc::ClientContext context;
  jab::Empty empty;
  return stub_->SelectWindow(&context, window, &empty);
}

jab::ElementInfo SwingServerTest::info(const std::string& selector) {
  grpc::ClientContext context;
  jab::ElementInfo response;
  // This is the class's own locator(), which waits up to kLongWait, 60000 ms, where the
  // namespace's function of that name defaults to 0.
  const grpc::Status status = stub_->GetInfo(&context, locator(selector), &response);
  EXPECT_TRUE(status.ok()) << selector << ": " << status.error_message();
  return response;
}

grpc::Status SwingServerTest::wait_for(const jab::Locator& where) {
  grpc::ClientContext context;
  jab::Empty empty;
  return stub_->WaitFor(&context, where, &empty);
}

}  // namespace corvane::test_support
