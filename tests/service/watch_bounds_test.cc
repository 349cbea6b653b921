// What Watch streams may hold and cost: a hub over a snapshot of the fake
// bridge, with small limits, so that the refusals show on a small tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/status_texts.h"
#include "server/watching.h"
#include "tests/tree/tree_test_support.h"

namespace corvane {
namespace {

using tree_test::TreeTest;

class WatchBoundsTest : public TreeTest {
 protected:
  // A frame of 2 000 labels, selected.
  void SetUp() override {
    TreeTest::SetUp();
    const auto root = add(u"frame", u"main");
    add_children(root, 2000, u"label ");
    state_ = std::make_shared<TreeState>();
    ExclusiveSnapshotLock lock(state_->mutex);
    state_->tree.emplace(build_from(root));
  }
  void TearDown() override {
    {
      ExclusiveSnapshotLock lock(state_->mutex);
      state_->tree.reset();
    }
    TreeTest::TearDown();
  }

  static jab::WatchRequest request(const std::string& selector) {
    jab::WatchRequest made;
    made.set_selector(selector);
    return made;
  }

  std::shared_ptr<TreeState> state_;
};

TEST_F(WatchBoundsTest, StreamsOnOneSelectorShareTheirMatchesAndTheBudgetRefusesMore) {
  // The budget fits one set of 2 000 matches (about 100 kB), not two. The time a match may take is
  // not what this test is about (the next one is): a loaded machine under a sanitizer takes longer
  // than the default half second to match 2 000 labels, so it gets a bound no match reaches.
  WatchHub hub(state_, WatchLimits{.memory = 200 * 1024, .match = std::chrono::minutes(10)});
  std::vector<std::shared_ptr<WatchFeed>> feeds;
  for (int i = 0; i < 50; ++i) {
    auto feed = hub.watch(request("label"), nullptr);
    ASSERT_TRUE(feed.has_value()) << i << ": " << feed.error().error_message();
    feeds.push_back(*feed);
  }
  // The same elements under another selector are another set.
  auto other = hub.watch(request("frame > label"), nullptr);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(other.error().error_message().rfind(std::string(kWatchMemoryExhausted) + ": the open watches hold ", 0), 0u)
      << other.error().error_message();
  // A selector with few matches still fits, and every stream gets its matches.
  EXPECT_TRUE(hub.watch(request("label[name='label 7']"), nullptr).has_value());
  const WatchFeed::Step step = feeds.back()->take();
  EXPECT_EQ(step.events.size(), 2001u);  // every label, then SYNCED
  EXPECT_EQ(step.events.back().kind(), jab::WatchEvent::SYNCED);
  // Closing streams gives their share back.
  for (auto& feed : feeds) feed->stop();
  feeds.clear();
  EXPECT_TRUE(hub.watch(request("frame > label"), nullptr).has_value());
}

TEST_F(WatchBoundsTest, ASelectorThatTakesLongerThanTheBudgetIsRefused) {
  WatchHub hub(state_, WatchLimits{.match = std::chrono::milliseconds(0)});
  auto refused = hub.watch(request("label:has(~ label[name='label 1999'])"), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(refused.error().error_message().rfind(kWatchTooCostly, 0), 0u) << refused.error().error_message();
  EXPECT_EQ(hub.open_watches(), 0u);
}

}  // namespace
}  // namespace corvane
