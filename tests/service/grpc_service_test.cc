// The service with the fake bridge behind the real gRPC server, called by a real client:
// statuses whose text echoes a huge input arrive as the status the service answered (code and the
// start of its text, cut with an ellipsis), not as a transport error; a waiting call whose client
// cancels or whose deadline passes (a wait for an element, for a window, for a window to go) frees its
// thread at once.
#include <gtest/gtest.h>

#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <tuple>

#include "server/grpc_server.h"
#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/server/loopback_options.h"
#include "tests/server/raw_client.h"
#include "tests/support/service_fixture.h"
#include "wrapper/selector/parser.h"

namespace corvane {
namespace {

using fake_bridge::Element;

class ServiceOverGrpc : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    Element frame;
    frame.role = frame.role_en_US = u"frame";
    frame.name = u"Main";
    Element button;
    button.role = button.role_en_US = u"push button";
    button.name = u"OK";
    button.accessible_action = true;
    button.actions = {u"click"};
    const auto root = fake_bridge::add_element(frame);
    fake_bridge::add_child(root, fake_bridge::add_element(button));
    fake_bridge::add_window({.hwnd = 0x100, .title = u"Main", .root = root});
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_NO_FATAL_FAILURE(start_grpc_server());
    client_.emplace(server_->port());
    jab::WindowInfo window;
    window.set_hwnd(0x100);
    const auto selected = client_->call("/jab.JabService/SelectWindow", window.SerializeAsString());
    ASSERT_EQ(selected.code, grpc::StatusCode::OK) << selected.message;
  }
  void TearDown() override {
    client_.reset();
    FakeServiceTest::TearDown();
  }

  std::optional<testing_support::RawClient> client_;
};

// One character, U+2026, but three bytes in UTF-8; starts and ends of messages are compared by
// bytes.
constexpr const char* kEllipsis = "\u2026";

TEST_F(ServiceOverGrpc, RaceWithTwentyThousandSelectorsGetsItsDeadlineStatus) {
  jab::RaceRequest request;
  for (int i = 0; i < 20000; ++i) request.add_selectors("dialog");
  request.set_timeout_ms(0);
  const auto reply = client_->call("/jab.JabService/Race", request.SerializeAsString());
  EXPECT_EQ(reply.code, grpc::StatusCode::DEADLINE_EXCEEDED) << reply.message.substr(0, 200);
  EXPECT_TRUE(reply.message.starts_with("No element matched any of selectors [Selector { alternatives: "))
      << reply.message.substr(0, 200);
  EXPECT_TRUE(reply.message.ends_with(kEllipsis))
      << reply.message.substr(reply.message.size() < 50 ? 0 : reply.message.size() - 50);
  EXPECT_LE(reply.message.size(), kMaxStatusMessageWireBytes);
}

TEST_F(ServiceOverGrpc, ASelectorListOfMoreTokensThanTheLimitIsRefusedAndTwentyThousandAlternativesAreServed) {
  struct Case {
    std::size_t alternatives;
    grpc::StatusCode code;
  };
  // "dialog[name='missing N'], " is eight tokens.
  for (const Case c : {Case{20000, grpc::StatusCode::OK}, Case{40000, grpc::StatusCode::INVALID_ARGUMENT}}) {
    std::string text;
    for (std::size_t i = 0; i < c.alternatives; ++i) {
      text += (i == 0 ? "" : ", ") + std::string("dialog[name='missing ") + std::to_string(i) + "']";
    }
    jab::Locator locator;
    locator.set_selector(text);
    const auto reply = client_->call("/jab.JabService/GetInfoFromAll", locator.SerializeAsString());
    EXPECT_EQ(reply.code, c.code) << c.alternatives << ": " << reply.message.substr(0, 200);
    if (c.code != grpc::StatusCode::OK) {
      EXPECT_EQ(reply.message, selector::kSelectorTooLong);
    }
  }
}

TEST_F(ServiceOverGrpc, AWindowTitleOfFiveMillionCharactersIsListedCut) {
  fake_bridge::add_window({.hwnd = 0x200, .title = std::u16string(5'000'000, u'T')});
  const auto reply = client_->call("/jab.JabService/ListJavaWindows", "");
  ASSERT_EQ(reply.code, grpc::StatusCode::OK) << reply.message.substr(0, 200);
  jab::ListJavaWindowsResponse listed;
  ASSERT_TRUE(reply.response && listed.ParseFromString(*reply.response));
  ASSERT_EQ(listed.windows_size(), 2);
  EXPECT_EQ(listed.windows(0).title(), "Main");
  EXPECT_EQ(listed.windows(1).title(), std::string(1023, 'T') + kEllipsis);
}

TEST_F(ServiceOverGrpc, DoActionWithAHundredKilobyteNameGetsItsNotFoundStatus) {
  jab::DoActionRequest request;
  request.mutable_locator()->set_selector("push_button");
  request.mutable_locator()->set_timeout_ms(0);
  request.mutable_action()->set_name(std::string(100 * 1024, 'q'));
  const auto reply = client_->call("/jab.JabService/DoAction", request.SerializeAsString());
  EXPECT_EQ(reply.code, grpc::StatusCode::INTERNAL) << reply.message.substr(0, 200);
  EXPECT_TRUE(reply.message.starts_with("No \"qqqq")) << reply.message.substr(0, 200);
  EXPECT_TRUE(reply.message.ends_with(kEllipsis))
      << reply.message.substr(reply.message.size() < 50 ? 0 : reply.message.size() - 50);
}

// One way for a client to give up. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct Abandon {
  const char* name;
  bool cancel;  // else the client's deadline passes
  grpc::StatusCode client_sees;
};

class AbandonedWait : public ServiceOverGrpc, public testing::WithParamInterface<std::tuple<Abandon, const char*>> {
 protected:
  static Abandon abandon() { return std::get<0>(GetParam()); }
  static std::string method() { return std::get<1>(GetParam()); }
  // A request of the method that waits for ever for what will not come: an element, a window that
  // never opens, the going of the window that stays.
  static std::string endless_request() {
    constexpr std::uint64_t kForEver = std::numeric_limits<std::uint64_t>::max();
    if (method() == "WaitFor") {
      jab::Locator locator;
      locator.set_selector("dialog");
      locator.set_timeout_ms(kForEver);
      return locator.SerializeAsString();
    }
    jab::WindowLocator window;
    window.set_title(method() == "WaitForWindow" ? "Never Opened" : "Main");
    window.set_timeout_ms(kForEver);
    return window.SerializeAsString();
  }
};

// Waits for nothing that will come, for ever (a time-out of 2^64-1 ms), until abandoned.
TEST_P(AbandonedWait, FreesItsThreadAtOnce) {
  grpc::GenericStub stub(client_->channel());
  grpc::CompletionQueue queue;
  grpc::ClientContext context;
  const auto patience = std::chrono::seconds(120);
  context.set_deadline(std::chrono::system_clock::now() + (abandon().cancel ? patience : std::chrono::seconds(2)));
  const std::string bytes = endless_request();
  grpc::Slice slice(bytes);
  const grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  grpc::Status status;
  auto call = stub.PrepareUnaryCall(&context, "/jab.JabService/" + method(), request, &queue);
  call->StartCall();
  call->Finish(&response, &status, nullptr);
  // Bounded polls: the server's count of running bodies is the thing observed.
  using test_support::eventually;
  ASSERT_TRUE(eventually([&] { return server_->running_calls() == 1; }));
  if (abandon().cancel) context.TryCancel();
  void* tag = nullptr;
  bool ok = false;
  ASSERT_TRUE(queue.Next(&tag, &ok));
  EXPECT_EQ(status.error_code(), abandon().client_sees) << status.error_message();
  EXPECT_TRUE(eventually([&] { return server_->running_calls() == 0; })) << server_->running_calls() << " running";
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  // The snapshot is still served.
  jab::Locator button;
  button.set_selector("push_button");
  EXPECT_EQ(client_->call("/jab.JabService/GetInfo", button.SerializeAsString()).code, grpc::StatusCode::OK);
}

INSTANTIATE_TEST_SUITE_P(Ways, AbandonedWait,
                         testing::Combine(testing::Values(Abandon{"Cancelled", true, grpc::StatusCode::CANCELLED},
                                                          Abandon{"DeadlinePassed", false,
                                                                  grpc::StatusCode::DEADLINE_EXCEEDED}),
                                          testing::Values("WaitFor", "WaitForWindow", "WaitForWindowGone")),
                         [](const testing::TestParamInfo<std::tuple<Abandon, const char*>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// The counterpart to the cut messages: a short text arrives unchanged. The requested name is shown
// normalised, "Fly Away" as "fly_away".
TEST_F(ServiceOverGrpc, OrdinaryMessagesArriveWhole) {
  jab::DoActionRequest request;
  request.mutable_locator()->set_selector("push_button");
  request.mutable_locator()->set_timeout_ms(0);
  request.mutable_action()->set_name("Fly Away");
  const auto reply = client_->call("/jab.JabService/DoAction", request.SerializeAsString());
  EXPECT_EQ(reply.code, grpc::StatusCode::INTERNAL);
  EXPECT_EQ(reply.message, "No \"fly_away\" action found. Available actions: [\"click\"]");
}

// A server stopping with a grace: it takes no more calls, and a call still parked in its wait
// when the grace has passed is cancelled, long before its own time-out, freeing its thread, and
// answers as the server does (UNAVAILABLE, which clients retry), not as a cancelled call.
TEST_F(ServiceOverGrpc, StoppingCancelsAParkedWaitAfterTheGraceAndTakesNoMoreCalls) {
  auto waiting = std::async(std::launch::async, [&] {
    jab::Locator absent;
    absent.set_selector("dialog");
    absent.set_timeout_ms(600000);
    return client_->call("/jab.JabService/WaitFor", absent.SerializeAsString());
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (service_->parked_calls() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(service_->parked_calls(), 1u);
  const auto asked = std::chrono::steady_clock::now();
  server_->shutdown(std::chrono::milliseconds(100));
  server_->wait();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const testing_support::RawReply ended = waiting.get();
  EXPECT_EQ(ended.code, grpc::StatusCode::UNAVAILABLE) << ended.message;
  EXPECT_EQ(ended.message, kServerShuttingDown);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(120));
  EXPECT_EQ(service_->parked_calls(), 0u);
  EXPECT_EQ(server_->running_calls(), 0u);
  const auto refused = client_->call("/jab.JabService/ListJavaWindows", "");
  EXPECT_EQ(refused.code, grpc::StatusCode::UNAVAILABLE) << refused.message;
}

}  // namespace
}  // namespace corvane
