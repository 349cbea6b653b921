/*
 * Checks the sender and receiver ends that make_channel returns: the order of delivery, what the
 * end of one side means to the other, and how long queued values live. The early cases fix exact
 * results, shared_ptr use counts then show when queued values are destroyed, and the last case
 * runs producers and consumers on one queue. A handle is ended early by moving it into a local of
 * an inner block, since a moved-from handle no longer counts as an end.
 */
#include "wrapper/util/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(Channel, ClonedReceiversShareOneQueueAndEachItemGoesToOne) {
  auto [sender, receiver] = make_channel<int>();
  Receiver<int> clone = receiver;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(i));
  EXPECT_EQ(receiver.try_recv(), 0);
  EXPECT_EQ(clone.try_recv(), 1);
  EXPECT_EQ(clone.recv(), 2);
  EXPECT_EQ(receiver.recv(), 3);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  EXPECT_EQ(clone.try_recv(), std::nullopt);
}

TEST(Channel, RecvDrainsThenAnswersNulloptWhenEverySenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  {
    Sender<int> clone = sender;
    ASSERT_TRUE(clone.send(7));
    // With the clone this was the last sender. Were either still alive, the second recv below
    // would wait instead of answering nullopt.
    Sender<int> gone = std::move(sender);
  }
  EXPECT_EQ(receiver.recv(), 7);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, RecvWakesWhenTheLastSenderGoesAway) {
  auto [sender, receiver] = make_channel<int>();
  std::thread dropper([s = std::move(sender)]() mutable { Sender<int> last = std::move(s); });
  EXPECT_EQ(receiver.recv(), std::nullopt);
  dropper.join();
}

TEST(Channel, SendWithoutReceiversDropsTheValueAtOnce) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  { Receiver<std::shared_ptr<int>> gone = std::move(receiver); }
  auto item = std::make_shared<int>(1);
  EXPECT_FALSE(sender.send(item));
  EXPECT_EQ(item.use_count(), 1);
}

TEST(Channel, QueuedItemsAreDestroyedWithTheLastReceiver) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto item = std::make_shared<int>(1);
  ASSERT_TRUE(sender.send(item));
  ASSERT_TRUE(sender.send(item));
  // One count is the local item and two are the queued copies.
  EXPECT_EQ(item.use_count(), 3);
  Receiver<std::shared_ptr<int>> clone = receiver;
  { Receiver<std::shared_ptr<int>> first = std::move(receiver); }
  EXPECT_EQ(item.use_count(), 3);  // a receiver is left
  { Receiver<std::shared_ptr<int>> last = std::move(clone); }
  EXPECT_EQ(item.use_count(), 1);
}

TEST(Channel, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
  auto [sender, receiver] = make_channel<int>();
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> received(kConsumers);
  for (int c = 0; c < kConsumers; ++c) {
    // Each consumer writes to its own vector, so no lock is needed. The reference stays valid
    // because received has its full size before the first thread starts.
    threads.emplace_back([r = receiver, &out = received[c]]() mutable {
      while (auto item = r.recv()) out.push_back(*item);
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([s = sender, p]() mutable {
      // The producers' ranges don't overlap: producer 1 sends 2000 to 3999. A value seen twice
      // therefore makes the set below smaller than the multiset.
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(s.send(p * kPerProducer + i));
    });
  }
  { Sender<int> original = std::move(sender); }
  // The consumers end only once the producers' copies of the sender are gone as well as the
  // original.
  for (auto& thread : threads) thread.join();
  std::multiset<int> all;
  for (const auto& out : received) all.insert(out.begin(), out.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size());
}

}  // namespace
}  // namespace corvane
