// Explain and SuggestSelectors behind the real gRPC server with the fake
// bridge, called by a real client over loopback: the reports and
// suggestions, their refusals, and the bridge references they take (each
// released once).
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "proto/jab.grpc.pb.h"
#include "server/call_cancellation.h"
#include "server/grpc_server.h"
#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/server/loopback_options.h"
#include "tests/server/raw_client.h"
#include "server/status_texts.h"
#include "wrapper/selector/explain.h"
#include "wrapper/selector/parser.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

Element element(std::u16string role, std::u16string name, int x, int y, int width, int height) {
  Element e;
  e.role = e.role_en_US = std::move(role);
  e.name = std::move(name);
  e.x = x;
  e.y = y;
  e.width = width;
  e.height = height;
  return e;
}

//   frame "Main"             0,0 400x300
//   +- panel "form"          0,0 400x100
//   |    push button "OK"    10,10 80x30
//   |    push button "OK"    100,10 80x30
//   +- panel ""              0,100 400x200
//        text ""             10,110 200x30
class SelectorToolsOverGrpc : public ::testing::Test {
 protected:
  void SetUp() override {
    silence_grpc_logging();
    fake_bridge::reset();
    root_ = fake_bridge::add_element(element(u"frame", u"Main", 0, 0, 400, 300));
    form_ = add(root_, element(u"panel", u"form", 0, 0, 400, 100));
    first_ok_ = add(form_, element(u"push button", u"OK", 10, 10, 80, 30));
    second_ok_ = add(form_, element(u"push button", u"OK", 100, 10, 80, 30));
    lower_ = add(root_, element(u"panel", u"", 0, 100, 400, 200));
    field_ = add(lower_, element(u"text", u"", 10, 110, 200, 30));
    fake_bridge::add_window({.hwnd = 0x100, .title = u"Main", .root = root_});
    auto service = assemble_service(CORVANE_FAKE_BRIDGE_PATH);
    ASSERT_TRUE(service.has_value());
    service_ = std::move(*service);
    auto started = JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), *service_, testing_support::loopback_test_options());
    ASSERT_TRUE(started.has_value());
    server_ = std::move(*started);
    stub_ = jab::JabService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->port()), grpc::InsecureChannelCredentials()));
    jab::WindowInfo window;
    window.set_hwnd(0x100);
    jab::Empty empty;
    grpc::ClientContext context;
    const grpc::Status selected = stub_->SelectWindow(&context, window, &empty);
    ASSERT_TRUE(selected.ok()) << selected.error_message();
    live_with_snapshot_ = fake_bridge::live_references();
  }
  void TearDown() override {
    EXPECT_EQ(fake_bridge::live_references(), live_with_snapshot_) << "every reference taken was released";
    stub_.reset();
    server_.reset();
    service_.reset();
    EXPECT_EQ(fake_bridge::live_references(), 0u);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }

  static ElementId add(ElementId parent, Element e) {
    const ElementId id = fake_bridge::add_element(std::move(e));
    fake_bridge::add_child(parent, id);
    return id;
  }

  grpc::Status explain(const std::string& selector, jab::ExplainResponse* response) {
    grpc::ClientContext context;
    jab::Locator locator;
    locator.set_selector(selector);
    return stub_->Explain(&context, locator, response);
  }

  grpc::Status suggest(const jab::SuggestRequest& request, jab::SuggestResponse* response) {
    grpc::ClientContext context;
    return stub_->SuggestSelectors(&context, request, response);
  }

  jab::SuggestRequest at(int x, int y) {
    jab::SuggestRequest request;
    request.mutable_point()->set_x(x);
    request.mutable_point()->set_y(y);
    return request;
  }

  // Every selector finds, through GetInfoFromAll, exactly one element: the one answered.
  void expect_each_designates(const jab::SuggestResponse& response) {
    ASSERT_FALSE(response.selectors().empty());
    for (const std::string& selector : response.selectors()) {
      grpc::ClientContext context;
      jab::Locator locator;
      locator.set_selector(selector);
      jab::GetInfoFromAllResponse all;
      ASSERT_TRUE(stub_->GetInfoFromAll(&context, locator, &all).ok()) << selector;
      ASSERT_EQ(all.elements_size(), 1) << selector;
      EXPECT_EQ(all.elements(0).SerializeAsString(), response.element().SerializeAsString()) << selector;
    }
  }

  ElementId root_ = 0, form_ = 0, first_ok_ = 0, second_ok_ = 0, lower_ = 0, field_ = 0;
  std::unique_ptr<JabServiceImpl> service_;
  std::unique_ptr<JabGrpcServer> server_;
  std::unique_ptr<jab::JabService::Stub> stub_;
  std::size_t live_with_snapshot_ = 0;
};

TEST_F(SelectorToolsOverGrpc, ExplainReportsTheBreakAndTheNearMisses) {
  jab::ExplainResponse response;
  ASSERT_TRUE(explain("panel[name='form'] > push_button[name='Ok!']", &response).ok());
  EXPECT_EQ(response.matches(), 0u);
  EXPECT_EQ(response.nodes_in_snapshot(), 6u);
  EXPECT_EQ(response.nodes_visited(), 2u);  // the push buttons, from the role index
  ASSERT_EQ(response.alternatives_size(), 1);
  const jab::ExplainAlternative& alternative = response.alternatives(0);
  EXPECT_EQ(alternative.breaks_at(), 0);
  ASSERT_EQ(alternative.compounds_size(), 2);
  EXPECT_EQ(alternative.compounds(0).compound(), "push_button[name='Ok!']");
  EXPECT_EQ(alternative.compounds(0).combinator(), "");
  EXPECT_EQ(alternative.compounds(0).alone(), 0u);
  EXPECT_EQ(alternative.compounds(1).combinator(), ">");
  EXPECT_EQ(alternative.compounds(1).alone(), 1u);
  ASSERT_EQ(alternative.compounds(0).candidates_size(), 2);
  EXPECT_EQ(alternative.compounds(0).candidates(0).name(), "OK");
  EXPECT_EQ(alternative.compounds(0).candidates(0).differs(), "name differs");
  EXPECT_NE(response.summary().find("nothing is push_button[name='Ok!']"), std::string::npos) << response.summary();
  EXPECT_NE(response.text().find("the chain breaks here"), std::string::npos) << response.text();

  ASSERT_TRUE(explain("panel push_button", &response).ok());
  EXPECT_EQ(response.matches(), 2u);
  EXPECT_EQ(response.alternatives(0).breaks_at(), -1);
}

TEST_F(SelectorToolsOverGrpc, AnExplainWhoseCallEndedStopsWithItsStatus) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool cancelled;
    std::optional<Clock::duration> deadline_from_now;
    grpc::StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {"running", false, std::chrono::hours(1), grpc::StatusCode::OK, ""},
      {"client gone", true, std::nullopt, grpc::StatusCode::CANCELLED, kCallCancelled},
      {"client gone before its deadline", true, std::chrono::hours(1), grpc::StatusCode::CANCELLED, kCallCancelled},
      {"deadline passed", true, -std::chrono::milliseconds(1), grpc::StatusCode::DEADLINE_EXCEEDED,
       kCallDeadlinePassed},
  };
  jab::Locator locator;
  locator.set_selector("dialog push_button, panel > text[name='Zip']");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallCancellation call;
    if (c.deadline_from_now) call.set_deadline(Clock::now() + *c.deadline_from_now);
    if (c.cancelled) call.cancel();
    const CallCancellation::CurrentScope current(call);
    jab::ExplainResponse response;
    const grpc::Status status = service_->Explain(locator, &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_EQ(response.alternatives_size(), c.code == grpc::StatusCode::OK ? 2 : 0);
  }
}

TEST_F(SelectorToolsOverGrpc, ExplainOfTwentyThousandAlternativesAnswersWithinTheMessageLimits) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += (i == 0 ? "" : ", ") + std::string("push_button[name='missing ") + std::to_string(i) + "']";
  jab::ExplainResponse response;
  const grpc::Status status = explain(text, &response);
  ASSERT_TRUE(status.ok()) << status.error_message().substr(0, 200);
  EXPECT_EQ(response.alternatives_size(), static_cast<int>(selector::kMaxExplainedAlternatives));
  EXPECT_NE(response.summary().find("19900 more alternatives are counted"), std::string::npos) << response.summary();
}

TEST_F(SelectorToolsOverGrpc, ExplainRefusesASelectorThatDoesNotParseWithTheParsersText) {
  jab::ExplainResponse response;
  const grpc::Status status = explain("push_button[name=", &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), selector::parse_selector("push_button[name=").error().message);
}

TEST_F(SelectorToolsOverGrpc, PickAtAPointSuggestsSelectorsForTheDeepestElementThere) {
  jab::SuggestResponse response;
  ASSERT_TRUE(suggest(at(120, 20), &response).ok());
  EXPECT_EQ(response.element().role(), "push_button");
  EXPECT_EQ(response.element().x(), 100);
  expect_each_designates(response);
  // Two buttons are named OK: the name alone does not do.
  for (const std::string& selector : response.selectors()) EXPECT_NE(selector, "push_button[name='OK']");

  ASSERT_TRUE(suggest(at(20, 120), &response).ok());
  EXPECT_EQ(response.element().role(), "text");
  expect_each_designates(response);
  EXPECT_EQ(response.selectors(0), "text");

  const grpc::Status outside = suggest(at(1000, 1000), &response);
  EXPECT_EQ(outside.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(outside.error_message(), "No element of the selected window at (1000, 1000)");
}

TEST_F(SelectorToolsOverGrpc, PickAnElementTheSnapshotDoesNotHoldSaysSo) {
  // Added without an event: the snapshot does not know it.
  add(lower_, element(u"check box", u"late", 10, 200, 50, 20));
  jab::SuggestResponse response;
  const grpc::Status status = suggest(at(20, 205), &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(status.error_message(), "The element at (20, 205) is not in the snapshot; RefreshTree takes a new one");
}

TEST_F(SelectorToolsOverGrpc, PickTheFocusedElement) {
  jab::SuggestRequest request;
  request.set_focused(true);
  jab::SuggestResponse response;
  const grpc::Status none = suggest(request, &response);
  EXPECT_EQ(none.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(none.error_message(), "No element of the selected window has the keyboard focus");

  fake_bridge::set_focused(first_ok_);
  ASSERT_TRUE(suggest(request, &response).ok());
  EXPECT_EQ(response.element().x(), 10);
  expect_each_designates(response);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleContextWithFocus"), 2u);
}

TEST_F(SelectorToolsOverGrpc, PickTheFirstMatchOfASelector) {
  jab::SuggestRequest request;
  request.set_selector("push_button[name='OK']");
  jab::SuggestResponse response;
  ASSERT_TRUE(suggest(request, &response).ok());
  EXPECT_EQ(response.element().x(), 10);
  expect_each_designates(response);
}

TEST_F(SelectorToolsOverGrpc, PickRefusesBadTargets) {
  struct Case {
    const char* what;
    jab::SuggestRequest request;
    grpc::StatusCode code;
    std::string message;
  };
  jab::SuggestRequest unfocused;
  unfocused.set_focused(false);
  jab::SuggestRequest bad_selector;
  bad_selector.set_selector("a >");
  jab::SuggestRequest nothing;
  nothing.set_selector("slider");
  const Case cases[] = {
      {"no target", jab::SuggestRequest(), grpc::StatusCode::INVALID_ARGUMENT, "target argument must be specified"},
      {"focused false", unfocused, grpc::StatusCode::INVALID_ARGUMENT, "focused must be true when it is the target"},
      {"bad selector", bad_selector, grpc::StatusCode::INVALID_ARGUMENT,
       selector::parse_selector("a >").error().message},
      {"no match", nothing, grpc::StatusCode::NOT_FOUND, "No element matches slider"},
  };
  for (const Case& c : cases) {
    jab::SuggestResponse response;
    const grpc::Status status = suggest(c.request, &response);
    EXPECT_EQ(status.error_code(), c.code) << c.what;
    EXPECT_EQ(status.error_message(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace corvane
