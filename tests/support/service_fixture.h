// FakeServiceTest: the fixture of every test of the service on the fake bridge
// (tests/fake_bridge), in process or behind the real gRPC server on loopback.
//
// SetUp clears the fake's desktop; a test's own SetUp then builds its windows
// and calls start_service() (and start_grpc_server() for a real client).
// TearDown ends the client, the server and the service, in that order, and
// checks that every Java reference went back: the live count returns to what
// it was before the service started and nothing was released twice. The
// updater thread lets go of a snapshot it was still patching when the service
// went on its own time, so the count is waited for (a generous bound, see
// eventually.h), never read once.
#ifndef CORVANE_TESTS_SUPPORT_SERVICE_FIXTURE_H_
#define CORVANE_TESTS_SUPPORT_SERVICE_FIXTURE_H_

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "proto/jab.grpc.pb.h"
#include "server/grpc_server.h"
#include "server/jab_service.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_elements.h"
#include "tests/support/locator.h"
#include "tests/support/status.h"
#include "wrapper/snapshot/tree_state.h"

namespace corvane::test_support {

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Assembles the service over the fake bridge library (CORVANE_FAKE_BRIDGE_PATH),
  // through the real loader; a fatal failure when it cannot.
  void start_service();
  // Serves the service on 127.0.0.1 (a free port) and connects stub_ to it.
  void start_grpc_server();

  // SelectWindow in process; with remember_snapshot, the references then
  // alive are the level expect_references_released() waits for.
  grpc::Status select_window(std::uint64_t hwnd, bool remember_snapshot = true);

  // Waits until the live references are back at `level` (a method's own
  // references, the updater's of an event the fake fired), then expects them
  // there and no bad release.
  void expect_references_at(std::size_t level);
  void expect_references_released() { expect_references_at(snapshot_references_); }

  // Waits until `count` calls are parked in a wait of the service (they have looked and will look
  // again at the next change); false when the generous bound passes first.
  bool await_parked_calls(std::size_t count);

  static fake_bridge::ElementId add(fake_bridge::ElementId parent, fake_bridge::Element child) {
    return test_support::add(parent, std::move(child));
  }

  // The service's snapshot, shared with the test so that it can look at the nodes.
  std::shared_ptr<TreeState> state_ = std::make_shared<TreeState>();
  std::unique_ptr<JabServiceImpl> service_;
  std::unique_ptr<JabGrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<jab::JabService::Stub> stub_;
  // Alive before the service started; TearDown waits for the count to return here.
  std::size_t baseline_references_ = 0;
  // Alive with the selected window's snapshot (select_window).
  std::size_t snapshot_references_ = 0;
};

}  // namespace corvane::test_support

#endif  // CORVANE_TESTS_SUPPORT_SERVICE_FIXTURE_H_
