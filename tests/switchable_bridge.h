// A Bridge for tests that hands every call to another bridge (the fake, or
// the Linux bridge, loaded as the program loads it) and can hide that
// bridge's optional requests while a test runs: the walk by subtree requests
// is compared with the per-call walk, and identity questions in batches with
// single calls, over the same model.
//
// The switches are shared with the test, which may flip them at any time;
// the runtime sees a change at its next question.
#ifndef CORVANE_TESTS_SWITCHABLE_BRIDGE_H_
#define CORVANE_TESTS_SWITCHABLE_BRIDGE_H_

#include <atomic>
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

  void reset() {
    subtree_requests = true;
    same_object_batches = true;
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
  bool HasCorvaneSameObjects() override {
    return switches_->same_object_batches.load() && BridgeWrapper::HasCorvaneSameObjects();
  }

 private:
  const std::shared_ptr<BridgeSwitches> switches_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SWITCHABLE_BRIDGE_H_
