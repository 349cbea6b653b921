// Shared fixture of the tree tests: one JabRuntime on the fake bridge for the
// whole test program (through a SwitchableBridge, whose optional requests a
// test may hide; every test starts with all of them), a fresh fake model per
// test, and a check that every reference handed out during a test has been
// released exactly once.
#ifndef CORVANE_TESTS_TREE_TREE_TEST_SUPPORT_H_
#define CORVANE_TESTS_TREE_TREE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/switchable_bridge.h"
#include "wrapper/access/jab_event.h"
#include "wrapper/access/jab_object.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::tree_test {

using fake_bridge::ElementId;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  static const std::shared_ptr<JabRuntime>& runtime();
  // The switches of the runtime's bridge.
  static testing::BridgeSwitches& bridge_switches();

  // An element with the given role, name and localized states (the
  // en_US states are the same text upper-cased).
  static ElementId add(std::u16string role, std::u16string name = u"", std::u16string states = u"enabled");
  // Adds `count` children with role "label" and names prefix0, prefix1, ...
  static std::vector<ElementId> add_children(ElementId parent, int count, const std::u16string& prefix);
  // A new owned handle to the element, as a window's root context.
  static JabObject handle_to(ElementId element);
  static Tree build_from(ElementId root) { return Tree::build(handle_to(root)); }

  // Events carrying fresh references to `source`.
  static JabEvent name_event(ElementId source, std::string new_value, std::int32_t vm_id = fake_bridge::kDefaultVmId);
  static JabEvent description_event(ElementId source, std::string new_value);
  static JabEvent state_event(ElementId source);
  static JabEvent text_event(ElementId source);
  static JabEvent child_event(ElementId source);
};

// One line per node in id order: id, name, role, parent, depth, children.
std::string dump(const Tree& tree);
// Checks each stored node's Slot::siblings_by_id against its parent's list of
// children: set exactly when the parent is stored and its list holds the node
// at its reported index, with the ids just below the node's before it.
void expect_siblings_by_id_exact(const Tree& tree);
// The id of the node whose handle denotes `element`.
std::optional<NodeId> id_of(const Tree& tree, ElementId element);

}  // namespace corvane::tree_test

#endif  // CORVANE_TESTS_TREE_TREE_TEST_SUPPORT_H_
