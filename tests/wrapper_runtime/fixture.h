// A running JabRuntime over the fake bridge, with the fake's reference
// accounting checked after every test.
#ifndef CORVANE_TESTS_WRAPPER_RUNTIME_FIXTURE_H_
#define CORVANE_TESTS_WRAPPER_RUNTIME_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "wrapper/access/jab_runtime.h"

namespace corvane::testing {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_bridge::reset();
    auto started = JabRuntime::start(FAKE_BRIDGE_PATH);
    ASSERT_TRUE(started.has_value()) << display(started.error());
    runtime_ = std::move(*started);
    live_at_start_ = fake_bridge::live_references();
  }

  void TearDown() override {
    runtime_.reset();
    EXPECT_EQ(fake_bridge::live_references(), live_at_start_) << "a reference leaked";
    EXPECT_EQ(fake_bridge::bad_releases(), 0u) << "a reference was released twice or never handed out";
  }

  std::shared_ptr<JabRuntime> runtime_;
  std::size_t live_at_start_ = 0;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_WRAPPER_RUNTIME_FIXTURE_H_
