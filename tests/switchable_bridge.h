// A Bridge for tests and benchmarks that hands every call to another bridge
// (the fake, or the Linux bridge, loaded as the program loads it) and can
// hide that bridge's optional requests while a test runs: the walk by
// subtree requests is compared with the per-call walk, and identity
// questions in batches with single calls, over the same model. It can also
// read fewer nodes per subtree request than the walk asks for, as a bridge
// with a smaller limit would: the walk must then ask again from where each
// request stopped.
//
// The switches are shared with the test, which may flip them at any time;
// the runtime sees a change at its next question.
#ifndef CORVANE_TESTS_SWITCHABLE_BRIDGE_H_
#define CORVANE_TESTS_SWITCHABLE_BRIDGE_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "wrapper/access/bridge.h"
#include "wrapper/access/loaded_bridge.h"

namespace corvane::testing {

struct BridgeSwitches {
  // corvaneGetSubtree and corvaneGetSubtrees (SubtreeWalk).
  std::atomic<bool> subtree_requests{true};
  // corvaneSameObjects (SubtreeReload, find_same_object).
  std::atomic<bool> same_object_batches{true};
  // The most nodes one corvaneGetSubtree or corvaneGetSubtrees request
  // reads; 0: as many as the walk asks for.
  std::atomic<std::int32_t> request_nodes{0};

  void reset() {
    subtree_requests = true;
    same_object_batches = true;
    request_nodes = 0;
  }
};

class SwitchableBridge final : public BridgeWrapper {
 public:
  SwitchableBridge(std::unique_ptr<Bridge> target, std::shared_ptr<BridgeSwitches> switches)
      : BridgeWrapper(std::move(target)), switches_(std::move(switches)) {}

  // The bridge library at `library_path`, loaded.
  static std::unique_ptr<SwitchableBridge> over_library(const std::string& library_path,
                                                        std::shared_ptr<BridgeSwitches> switches) {
    return std::make_unique<SwitchableBridge>(std::make_unique<LoadedBridge>(library_path), std::move(switches));
  }

  bool HasCorvaneGetSubtree() override {
    return switches_->subtree_requests.load() && BridgeWrapper::HasCorvaneGetSubtree();
  }
  bool HasCorvaneGetSubtrees() override {
    return switches_->subtree_requests.load() && BridgeWrapper::HasCorvaneGetSubtrees();
  }
  jabapi::jint CorvaneGetSubtree(jabapi::VmId vm, jabapi::JOBJECT64 parent, jabapi::jint first, jabapi::jint count,
                                 jabapi::jint max_children, jabapi::jint max_nodes, jabapi::CorvaneSubtreeProc proc,
                                 void* user) override {
    return BridgeWrapper::CorvaneGetSubtree(vm, parent, first, count, max_children, nodes(max_nodes), proc, user);
  }
  jabapi::jint CorvaneGetSubtrees(jabapi::VmId vm, const jabapi::JOBJECT64* parents, const jabapi::jint* counts,
                                  jabapi::jint n, jabapi::jint max_children, jabapi::jint max_nodes,
                                  jabapi::CorvaneSubtreeProc proc, void* user) override {
    return BridgeWrapper::CorvaneGetSubtrees(vm, parents, counts, n, max_children, nodes(max_nodes), proc, user);
  }
  bool HasCorvaneSameObjects() override {
    return switches_->same_object_batches.load() && BridgeWrapper::HasCorvaneSameObjects();
  }

 private:
  jabapi::jint nodes(jabapi::jint asked) const {
    const std::int32_t most = switches_->request_nodes.load();
    return most > 0 ? std::min(asked, most) : asked;
  }

  const std::shared_ptr<BridgeSwitches> switches_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SWITCHABLE_BRIDGE_H_
