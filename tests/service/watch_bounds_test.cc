// What Watch streams may hold and cost: a hub over a snapshot of the fake
// bridge, with small limits, so that the refusals show on a small tree.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/status_texts.h"
#include "server/watching.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/support/eventually.h"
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

// A stream opened on a selector already followed takes the followed match only while the snapshot
// is as it was matched; once it changed (the hub not woken yet) the new stream matches it anew.
TEST_F(WatchBoundsTest, ANewStreamTakesAFollowedMatchOnlyOfTheSnapshotAsItIs) {
  WatchHub hub(state_, WatchLimits{.match = std::chrono::minutes(10)});
  auto count_added = [](WatchFeed& feed) {
    std::size_t added = 0;
    for (const jab::WatchEvent& event : feed.take().events) added += event.kind() == jab::WatchEvent::ADDED;
    return added;
  };
  auto first = hub.watch(request("label[name='label 5']"), nullptr);
  ASSERT_TRUE(first.has_value());
  auto second = hub.watch(request("label[name='label 5']"), nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(count_added(**first), 1u);
  EXPECT_EQ(count_added(**second), 1u);
  {
    ExclusiveSnapshotLock lock(state_->mutex);
    state_->tree->get_mutable(6)->set_name("renamed");  // label 5; nobody is told
  }
  auto third = hub.watch(request("label[name='label 5']"), nullptr);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(count_added(**third), 0u);
  for (auto* feed : {&*first, &*second, &*third}) (*feed)->stop();
}

// Drops every label's text, as text changes would, and wakes the hub: its next match of a text
// selector asks the bridge for each again.
void forget_texts(TreeState& state) {
  ExclusiveSnapshotLock lock(state.mutex);
  for (NodeId id = 1; id < state.tree->next_id(); ++id) {
    if (Node* node = state.tree->get_mutable(id)) node->reset_text();
  }
  state.tree_changed.notify_all();
}

// A match under way gives way to the tree updater: once the updater asks for the lock, the hub
// stops (after the chunks of candidates under way) and lets it in, instead of holding it, and every
// reader queued behind it, until the whole snapshot is matched.
TEST_F(WatchBoundsTest, AMatchUnderWayGivesWayToTheUpdater) {
  using namespace std::chrono_literals;
  // Wide, so that the chunks the pool's workers have under way are a small part of it.
  constexpr int kLabels = 40000;
  auto state = std::make_shared<TreeState>();
  {
    const auto root = add(u"frame", u"wide");
    add_children(root, kLabels, u"wide ");
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree.emplace(build_from(root));
  }
  {
    WatchHub hub(state, WatchLimits{.match = std::chrono::minutes(10)});
    auto feed = hub.watch(request("label[text='nothing']"), nullptr);
    ASSERT_TRUE(feed.has_value()) << feed.error().error_message();
    ASSERT_TRUE(fake_bridge::hold_calls("getAccessibleTextInfo"));
    forget_texts(*state);
    ASSERT_TRUE(fake_bridge::wait_for_held_call(60s));  // the hub's match waits in the bridge
    const std::size_t asked_before = fake_bridge::call_count("getAccessibleTextInfo");
    std::atomic<std::size_t> asked_when_in{0};
    std::thread updater([&] {
      ExclusiveSnapshotLock lock(state->mutex);
      asked_when_in = fake_bridge::call_count("getAccessibleTextInfo");
    });
    EXPECT_TRUE(test_support::eventually([&] { return state->mutex.writer_waiting(); }));
    fake_bridge::release_held_calls();
    updater.join();
    // Without giving way, every label's text would have been asked for first.
    EXPECT_LT(asked_when_in - asked_before, static_cast<std::size_t>(kLabels) / 2);
    (*feed)->stop();
  }
  ExclusiveSnapshotLock lock(state->mutex);
  state->tree.reset();
}

// A selector that matches within the budget when its stream opens but not later ends its streams,
// after their matches are removed, with the status that says so; a stream on another selector goes on.
TEST_F(WatchBoundsTest, ASelectorThatTakesTooLongLaterEndsItsStreams) {
  using namespace std::chrono_literals;
  constexpr auto kBudget = 3s;
  WatchHub hub(state_, WatchLimits{.match = kBudget});
  std::atomic<int> woken{0};
  auto costly = hub.watch(request("label[text='nothing']"), [&] { ++woken; });
  ASSERT_TRUE(costly.has_value()) << costly.error().error_message();
  auto other = hub.watch(request("frame"), nullptr);
  ASSERT_TRUE(other.has_value());
  (*costly)->take();  // the first state: nothing matches, synced
  ASSERT_TRUE(fake_bridge::hold_calls("getAccessibleTextInfo"));
  forget_texts(*state_);
  ASSERT_TRUE(fake_bridge::wait_for_held_call(60s));
  // The match waits in the bridge until its budget has passed.
  const auto held_since = std::chrono::steady_clock::now();
  EXPECT_TRUE(test_support::eventually([&] { return std::chrono::steady_clock::now() - held_since > kBudget; }));
  fake_bridge::release_held_calls();
  EXPECT_TRUE(test_support::eventually([&] { return hub.open_watches() == 1; }));
  WatchFeed::Step step;
  EXPECT_TRUE(test_support::eventually([&] {
    step = (*costly)->take();
    return step.end.has_value();
  }));
  ASSERT_TRUE(step.end.has_value());
  EXPECT_EQ(step.end->error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(step.end->error_message().rfind(kWatchTooCostly, 0), 0u) << step.end->error_message();
  EXPECT_GT(woken.load(), 0);
  (*other)->stop();
}

}  // namespace
}  // namespace corvane
