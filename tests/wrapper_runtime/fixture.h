// A running JabRuntime over the fake bridge, with the fake's reference
// accounting checked after every test; and a bridge whose message loop a test
// can make fail.
#ifndef CORVANE_TESTS_WRAPPER_RUNTIME_FIXTURE_H_
#define CORVANE_TESTS_WRAPPER_RUNTIME_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "wrapper/access/bridge.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/access/loaded_bridge.h"

namespace corvane::testing {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_bridge::reset();
    auto started = JabRuntime::start(FAKE_BRIDGE_PATH);
    ASSERT_TRUE(started.has_value()) << display(started.error());
    runtime_ = std::move(*started);
    // The baseline is read after start, so whatever the running runtime still holds is part of it,
    // and TearDown measures only what the test body added.
    live_at_start_ = fake_bridge::live_references();
  }

  void TearDown() override {
    // The runtime goes first, so events still waiting in its queue release their references before
    // the count is compared with the baseline.
    runtime_.reset();
    EXPECT_EQ(fake_bridge::live_references(), live_at_start_) << "a reference leaked";
    EXPECT_EQ(fake_bridge::bad_releases(), 0u) << "a reference was released twice or never handed out";
  }

  std::shared_ptr<JabRuntime> runtime_;
  std::size_t live_at_start_ = 0;
};

// The fake bridge, loaded, with a message loop of its own (the fake posts no
// messages): next_message waits until the runtime ends it (0) or the test
// calls fail_message_loop (-1, as a failed message retrieval answers).
class FailingPumpBridge final : public BridgeWrapper {
 public:
  struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    bool failed = false;
    bool ended = false;
  };

  explicit FailingPumpBridge(std::shared_ptr<Control> control)
      : BridgeWrapper(std::make_unique<LoadedBridge>(FAKE_BRIDGE_PATH)), control_(std::move(control)) {}

  static void fail_message_loop(Control& control) {
    std::lock_guard lock(control.mutex);
    control.failed = true;
    control.changed.notify_all();
  }

  int next_message() override {
    std::unique_lock lock(control_->mutex);
    control_->changed.wait(lock, [this] { return control_->failed || control_->ended; });
    return control_->failed ? -1 : 0;
  }
  bool end_messages(std::uint32_t) override {
    std::lock_guard lock(control_->mutex);
    control_->ended = true;
    control_->changed.notify_all();
    return true;
  }

 private:
  const std::shared_ptr<Control> control_;
};

// A runtime over the fake bridge whose pump has ended (its message loop
// failed): the bridge is unloaded, and every call answers its default.
inline std::shared_ptr<JabRuntime> runtime_with_stopped_bridge() {
  auto control = std::make_shared<FailingPumpBridge::Control>();
  auto started = JabRuntime::start(std::make_unique<FailingPumpBridge>(control));
  if (!started) return nullptr;
  ::testing::internal::CaptureStderr();  // the pump reports the failure
  FailingPumpBridge::fail_message_loop(*control);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fake_bridge::has_handler(fake_bridge::EventKind::kJavaShutdown) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (void)::testing::internal::GetCapturedStderr();
  return std::move(*started);
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_WRAPPER_RUNTIME_FIXTURE_H_
