// FakeSnapshotTest: the base of the tests that search, explain and suggest over
// snapshots of the fake bridge's desktop (tests/fake_bridge), read through the
// real loader. One runtime serves a test suite; every test starts from an empty
// desktop, and `snapshot_of` walks one of its windows as the server does.
//
// The tests' own TearDown checks the references, as each needs (a search takes
// none; a snapshot holds one per node until it goes).
#ifndef CORVANE_TESTS_MATCHING_FAKE_SNAPSHOT_TEST_H_
#define CORVANE_TESTS_MATCHING_FAKE_SNAPSHOT_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "wrapper/access/jab_object.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::test_support {

class FakeSnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_bridge::reset();
    auto started = JabRuntime::start(CORVANE_FAKE_BRIDGE_PATH);
    ASSERT_TRUE(started.has_value());
    runtime_ = new std::shared_ptr<JabRuntime>(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  void SetUp() override { fake_bridge::reset(); }

  // The snapshot of the window whose root is `root`.
  static Tree snapshot_of(fake_bridge::ElementId root) {
    return Tree::build(JabObject(*runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(root)));
  }

  static inline std::shared_ptr<JabRuntime>* runtime_ = nullptr;
};

}  // namespace corvane::test_support

#endif  // CORVANE_TESTS_MATCHING_FAKE_SNAPSHOT_TEST_H_
