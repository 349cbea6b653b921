// SwingServerTest: the fixture of the end-to-end tests, a real corvane-server
// process (with the Linux access bridge beside it) on a free loopback port, a
// real gRPC client connected to it, and the Swing test application
// (tests/swing_app) or another Java program started with the bridge agent
// under the X server named by DISPLAY.
//
// SetUp skips the test when DISPLAY is unset, gives the test a private
// XDG_RUNTIME_DIR (so the server sees only the Java applications the test
// starts, not those of other runs on the machine), starts the server and
// connects stub_. A test's own SetUp calls SwingServerTest::SetUp() first,
// returns when it skipped or failed, then starts what it drives:
// open_window() for a window of the test application, start_app() for the
// application alone. TearDown checks that the server is still running, ends
// it and the applications, and removes the directory.
//
// Every wait is long (kLongWait, the application's kStartTimeout), since a
// JVM under a sanitizer on a loaded machine starts slowly; a wait that
// succeeds answers at once.
#ifndef CORVANE_TESTS_SUPPORT_SWING_SERVER_FIXTURE_H_
#define CORVANE_TESTS_SUPPORT_SWING_SERVER_FIXTURE_H_

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "proto/jab.grpc.pb.h"
#include "tests/server/server_process.h"
#include "tests/support/eventually.h"
#include "tests/support/locator.h"
#include "tests/support/status.h"
#include "tests/swing_app/swing_app_fixture.h"

namespace corvane::test_support {

class SwingServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // True when SetUp skipped the test or failed: a derived SetUp returns then.
  bool set_up_stopped() const { return IsSkipped() || HasFatalFailure(); }

  // Starts the Swing test application into app_.
  void start_app();
  // Starts the test application (when app_ is not running yet), sends it
  // `command` (none when empty), waits for the window titled `title` and
  // selects it into window_.
  void open_window(const std::string& command, const std::string& title);

  // WaitForWindow for a title, 90 s; the failure is the test's.
  std::optional<jab::WindowInfo> wait_for_window(const std::string& title, jab::TitleMatch match = jab::EXACT,
                                                 bool ignore_case = false);
  grpc::Status select(const jab::WindowInfo& window);

  // A locator that waits long for a real application.
  static jab::Locator locator(const std::string& selector, std::optional<std::uint64_t> timeout_ms = kLongWait,
                              bool refresh_before_fail = false) {
    return test_support::locator(selector, timeout_ms, refresh_before_fail);
  }
  // GetInfo; a failure is the test's.
  jab::ElementInfo info(const std::string& selector);
  grpc::Status wait_for(const jab::Locator& where);

  std::string runtime_directory_;
  int port_ = 0;
  std::unique_ptr<testing_support::ServerProcess> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<jab::JabService::Stub> stub_;
  std::unique_ptr<testing::SwingApp> app_;
  std::optional<jab::WindowInfo> window_;
};

}  // namespace corvane::test_support

#endif  // CORVANE_TESTS_SUPPORT_SWING_SERVER_FIXTURE_H_
