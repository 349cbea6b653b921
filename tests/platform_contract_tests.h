// Tests of the platform seam's contract that read the same on every platform:
// the environment and thread stacks. Included once by each platform's test
// program (tests/bridge/platform_test.cc, tests/win32/platform_win32_test.cc),
// which runs them against its own implementation.
#ifndef CORVANE_TESTS_PLATFORM_CONTRACT_TESTS_H_
#define CORVANE_TESTS_PLATFORM_CONTRACT_TESTS_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

namespace corvane::platform::contract_test {
namespace {

TEST(PlatformEnvironment, SetValuesAreReadBack) {
  ASSERT_TRUE(set_environment("CORVANE_PLATFORM_TEST_VARIABLE", "first value"));
  ASSERT_NE(std::getenv("CORVANE_PLATFORM_TEST_VARIABLE"), nullptr);
  EXPECT_STREQ(std::getenv("CORVANE_PLATFORM_TEST_VARIABLE"), "first value");
  ASSERT_TRUE(set_environment("CORVANE_PLATFORM_TEST_VARIABLE", "second"));
  EXPECT_STREQ(std::getenv("CORVANE_PLATFORM_TEST_VARIABLE"), "second");
}

bool holds(const StackBounds& bounds, const void* address) {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  return value > bounds.lowest && value <= bounds.highest;
}

TEST(PlatformThreadStack, BoundsHoldTheCallersLocals) {
  const int local = 0;
  const auto bounds = current_stack_bounds();
  ASSERT_TRUE(bounds.has_value());
  EXPECT_TRUE(holds(*bounds, &local));
}

TEST(PlatformThreadStack, NewThreadRunsTheBodyOnAStackOfTheRequestedSize) {
  constexpr std::size_t kStackSize = 1024 * 1024;
  struct Observed {
    bool ran = false;
    bool local_inside = false;
    std::uintptr_t size = 0;
    ThreadId thread = 0;
  } observed;
  const auto body = [](void* context) {
    auto* seen = static_cast<Observed*>(context);
    const int local = 0;
    seen->ran = true;
    seen->thread = current_thread_id();
    if (const auto bounds = current_stack_bounds()) {
      seen->local_inside = holds(*bounds, &local);
      seen->size = bounds->highest - bounds->lowest;
    }
  };
  ASSERT_TRUE(run_on_new_thread(body, &observed, kStackSize));
  EXPECT_TRUE(observed.ran);
  EXPECT_NE(observed.thread, current_thread_id());
  EXPECT_TRUE(observed.local_inside);
  // The usable part: the requested size less a guard area, never more than
  // the request rounded up to the system's granularity.
  EXPECT_GT(observed.size, kStackSize / 2);
  EXPECT_LE(observed.size, kStackSize + 64 * 1024);
}

}  // namespace
}  // namespace corvane::platform::contract_test

#endif  // CORVANE_TESTS_PLATFORM_CONTRACT_TESTS_H_
