/*
 * Checks IdSet as a sorted set without duplicates, first on a few ids and then through a bulk
 * insert and removal, comparing contents and the results of insert and erase.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wrapper/snapshot/id_set.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;

// The role index's id sets: inserts out of order, removals, an id removed
// and inserted again, and the sweep after many removals.
TEST(IdSetTest, KeepsItsIdsAscendingThroughInsertsAndRemovals) {
  IdSet set;
  for (NodeId id : {5, 9, 2, 7}) EXPECT_TRUE(set.insert(id));
  EXPECT_FALSE(set.insert(9));
  EXPECT_THAT(set, ElementsAre(2, 5, 7, 9));
  EXPECT_EQ(set.erase(5), 1u);
  EXPECT_EQ(set.erase(5), 0u);
  EXPECT_EQ(set.erase(4), 0u);
  EXPECT_FALSE(set.contains(5));
  EXPECT_THAT(set, ElementsAre(2, 7, 9));
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.insert(5));
  EXPECT_FALSE(set.insert(5));
  EXPECT_THAT(set, ElementsAre(2, 5, 7, 9));

  // Of the ids 100 to 1099, the 333 multiples of 3 stay and 667 go, so expected ends with 337 ids,
  // still ascending because the loop appends upwards.
  std::vector<NodeId> expected{2, 5, 7, 9};
  for (NodeId id = 100; id < 1100; ++id) set.insert(id);
  for (NodeId id = 100; id < 1100; ++id) {
    if (id % 3 != 0) {
      EXPECT_EQ(set.erase(id), 1u);
    } else {
      expected.push_back(id);
    }
  }
  EXPECT_EQ(set.size(), expected.size());
  EXPECT_TRUE(std::equal(set.begin(), set.end(), expected.begin(), expected.end()));
  // 101 is no multiple of 3, so it was erased above and must count as new.
  EXPECT_TRUE(set.insert(101));
  EXPECT_TRUE(set.contains(101));
  EXPECT_FALSE(set.contains(100 + 1000));
  // 101 is not in expected, so it alone survives this loop.
  for (NodeId id : expected) set.erase(id);
  EXPECT_THAT(set, ElementsAre(101));
  EXPECT_FALSE(set.empty());
  set.erase(101);
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.begin(), set.end());
}

}  // namespace
}  // namespace corvane
