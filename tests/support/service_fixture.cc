/*
 * Runs the service on the fake bridge and holds it to a count of live references. start_service()
 * notes the count before assembling the service, select_window() notes it again once a selection
 * has been made, and expect_references_at() polls until the count is back at a noted level.
 * start_grpc_server() needs the service to exist already.
 */
#include "tests/support/service_fixture.h"

#include <string>
#include <utility>

#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "tests/server/loopback_options.h"

namespace corvane::test_support {

void FakeServiceTest::SetUp() {
  silence_grpc_logging();
  fake_bridge::reset();
}

void FakeServiceTest::TearDown() {
  stub_.reset();
  channel_.reset();
  server_.reset();
  state_.reset();  // the service lets go of the snapshot last, as it does alone
  service_.reset();
  expect_references_at(baseline_references_);
}

void FakeServiceTest::start_service() {
  baseline_references_ = fake_bridge::live_references();
  auto service = assemble_service(CORVANE_FAKE_BRIDGE_PATH, state_);
  ASSERT_TRUE(service.has_value());
  service_ = std::move(*service);
}

void FakeServiceTest::start_grpc_server() {
  ASSERT_NE(service_, nullptr) << "start_service() first";
  // Port 0 lets the system choose a free port, so the client's address is built from
  // server_->port().
  auto started =
      JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), *service_, testing_support::loopback_test_options());
  ASSERT_TRUE(started.has_value());
  server_ = std::move(*started);
  channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->port()), grpc::InsecureChannelCredentials());
  stub_ = jab::JabService::NewStub(channel_);
}

grpc::Status FakeServiceTest::select_window(std::uint64_t hwnd, bool remember_snapshot) {
  jab::WindowInfo window;
  window.set_hwnd(hwnd);
  jab::Empty empty;
  grpc::Status status = service_->SelectWindow(window, &empty);
  // Taken whatever the status, so a failed selection also moves the level that
  // expect_references_released() waits for.
  if (remember_snapshot) snapshot_references_ = fake_bridge::live_references();
  return status;
}

bool FakeServiceTest::await_parked_calls(std::size_t count) {
  return eventually([&] { return service_->parked_calls() >= count; });
}

void FakeServiceTest::expect_references_at(std::size_t level) {
  // The result is dropped because the expectation below reads the count again and prints the
  // number seen if the wait ran out.
  eventually([&] { return fake_bridge::live_references() == level; });
  EXPECT_EQ(fake_bridge::live_references(), level);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
}

}  // namespace corvane::test_support
