// Screenshots of a display that does not answer: a fake X server, an abstract Unix socket under
// the name the display ":N" is reached by, that takes connections into its queue and never says a
// word (as a stopped Xvfb does). A capture ends at its call's deadline or when its call is
// cancelled; at most kMaxConcurrentCaptures wait at once, one more is refused at once, and the
// server's other methods keep answering while they wait. The fake bridge names the display.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/call_cancellation.h"
#include "server/grpc_server.h"
#include "server/jab_service.h"
#include "server/screenshot.h"
#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "server/status_texts.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/server/loopback_options.h"
#include "tests/server/raw_client.h"
#include "tests/support/service_fixture.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Listens on "\0/tmp/.X11-unix/X<N>" for a free N and never accepts.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 7300 + static_cast<int>(getpid() % 500); number < 9900; ++number) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      path.copy(address.sun_path + 1, path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 128) == 0) {
        fd_ = fd;
        name_ = ":" + std::to_string(number);
        return;
      }
      close(fd);
    }
  }
  ~SilentDisplay() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

fake_bridge::Element window_element() {
  fake_bridge::Element frame;
  frame.role = frame.role_en_US = u"frame";
  frame.name = u"Main";
  frame.states = frame.states_en_US = u"enabled,visible,showing";
  frame.x = 10;
  frame.y = 20;
  frame.width = 64;
  frame.height = 48;
  return frame;
}

class SilentDisplayTest : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    ASSERT_TRUE(display_.ok()) << "no free display number for the fake X server";
    fake_bridge::set_display_name(display_.name());
    fake_bridge::add_window({.hwnd = 0x100, .title = u"Main", .root = fake_bridge::add_element(window_element())});
    ASSERT_NO_FATAL_FAILURE(start_service());
  }
  void TearDown() override {
    FakeServiceTest::TearDown();
    EXPECT_EQ(captures_in_progress(), 0u);
  }

  static std::string window_request() {
    jab::ScreenshotRequest request;
    request.mutable_window()->set_hwnd(0x100);
    return request.SerializeAsString();
  }

  SilentDisplay display_;
};

TEST_F(SilentDisplayTest, ACaptureEndsAtItsDeadlineOrWhenItsCallIsCancelled) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> deadline_from_now;
    bool cancelled_at_once;
    grpc::StatusCode code;
    std::string message;
  };
  const std::string silent =
      std::string(kCaptureFailed) + "the X display " + display_.name() + " did not answer in time";
  const Case cases[] = {
      {"deadline", std::chrono::milliseconds(300), false, grpc::StatusCode::DEADLINE_EXCEEDED, silent},
      {"cancelled", std::nullopt, true, grpc::StatusCode::CANCELLED, kCallCancelled},
      {"cancelled before its deadline", std::chrono::hours(1), true, grpc::StatusCode::CANCELLED, kCallCancelled},
  };
  jab::ScreenshotRequest request;
  request.mutable_window()->set_hwnd(0x100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallCancellation call;
    if (c.deadline_from_now) call.set_deadline(Clock::now() + *c.deadline_from_now);
    if (c.cancelled_at_once) call.cancel();
    const CallCancellation::CurrentScope current(call);
    jab::ScreenshotResponse response;
    const grpc::Status status = service_->Screenshot(request, &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_TRUE(response.png().empty());
    EXPECT_EQ(captures_in_progress(), 0u);
  }
}

TEST_F(SilentDisplayTest, StuckCapturesAreBoundedAndOtherMethodsKeepAnswering) {
  auto started =
      JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), *service_, testing_support::loopback_test_options());
  ASSERT_TRUE(started.has_value());
  server_ = std::move(*started);
  testing_support::RawClient client(server_->port());

  // Every place taken by a capture that waits for the silent display (a minute of deadline each).
  grpc::GenericStub stub(client.channel());
  grpc::CompletionQueue queue;
  struct Stuck {
    grpc::ClientContext context;
    grpc::ByteBuffer reply;
    grpc::Status status;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> call;
  };
  std::vector<std::unique_ptr<Stuck>> stuck;
  const std::string bytes = window_request();
  for (std::size_t i = 0; i < kMaxConcurrentCaptures; ++i) {
    auto one = std::make_unique<Stuck>();
    one->context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(1));
    grpc::Slice slice(bytes);
    grpc::ByteBuffer request(&slice, 1);
    one->call = stub.PrepareUnaryCall(&one->context, "/jab.JabService/Screenshot", request, &queue);
    one->call->StartCall();
    one->call->Finish(&one->reply, &one->status, one.get());
    stuck.push_back(std::move(one));
  }
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
  while (captures_in_progress() < kMaxConcurrentCaptures && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(captures_in_progress(), kMaxConcurrentCaptures);

  // One capture more is refused at once; the other methods answer.
  const auto refused = client.call("/jab.JabService/Screenshot", bytes);
  EXPECT_EQ(refused.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(refused.message,
            std::string(kTooManyCaptures) + std::to_string(kMaxConcurrentCaptures) + "); try again later.");
  const auto listed = client.call("/jab.JabService/ListJavaWindows", "");
  EXPECT_EQ(listed.code, grpc::StatusCode::OK) << listed.message;
  jab::WindowInfo window;
  window.set_hwnd(0x100);
  const auto selected = client.call("/jab.JabService/SelectWindow", window.SerializeAsString());
  EXPECT_EQ(selected.code, grpc::StatusCode::OK) << selected.message;
  EXPECT_EQ(captures_in_progress(), kMaxConcurrentCaptures);

  // The clients give up: every capture ends and its thread is free again.
  for (auto& one : stuck) one->context.TryCancel();
  for (std::size_t i = 0; i < stuck.size(); ++i) {
    void* tag = nullptr;
    bool ok = false;
    ASSERT_TRUE(queue.Next(&tag, &ok));
    EXPECT_EQ(static_cast<Stuck*>(tag)->status.error_code(), grpc::StatusCode::CANCELLED);
  }
  while ((captures_in_progress() > 0 || server_->running_calls() > 0) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(captures_in_progress(), 0u);
  EXPECT_EQ(server_->running_calls(), 0u);
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
}

}  // namespace
}  // namespace corvane
