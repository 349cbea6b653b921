/*
 * Gives the tree tests a fake-bridge runtime, helpers that fill the fake model and make handles
 * and events from it, and checks on a finished Tree. A global environment starts the runtime
 * before the first test and drops it after the last. Around each test the fixture resets the model
 * and the switches, then compares the reference counts with zero. The helpers work on that shared
 * model, so the elements of one test are gone in the next.
 */
#include "tests/tree/tree_test_support.h"

#include <algorithm>
#include <optional>
#include <sstream>

namespace corvane::tree_test {

namespace {

// The runtime lives for the whole program: only one may exist at a time, and
// starting one per test would only test the runtime again.
std::shared_ptr<JabRuntime>& shared_runtime() {
  // Null until RuntimeEnvironment::SetUp fills it; a failed start leaves it null, and
  // TreeTest::SetUp then stops the test.
  static std::shared_ptr<JabRuntime> runtime;
  return runtime;
}

const std::shared_ptr<testing::BridgeSwitches>& shared_switches() {
  static const auto switches = std::make_shared<testing::BridgeSwitches>();
  return switches;
}

class RuntimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started =
        JabRuntime::start(testing::SwitchableBridge::over_library(CORVANE_FAKE_BRIDGE_PATH, shared_switches()));
    ASSERT_TRUE(started.has_value()) << display(started.error());
    shared_runtime() = *started;
  }
  void TearDown() override { shared_runtime().reset(); }
};

// Runs during static initialization, before the tests start. googletest takes ownership of the
// environment, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

std::u16string upper_ascii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

}  // namespace

void TreeTest::SetUp() {
  ASSERT_NE(runtime(), nullptr);
  fake_bridge::reset();
  bridge_switches().reset();
}

void TreeTest::TearDown() {
  // The test body has returned by now, so its local trees and events are already destroyed. What
  // is still counted here was held somewhere longer-lived or lost.
  EXPECT_EQ(fake_bridge::live_references(), 0u) << "references leaked";
  EXPECT_EQ(fake_bridge::bad_releases(), 0u) << "references released twice or unknown";
  fake_bridge::clear_failures();
}

const std::shared_ptr<JabRuntime>& TreeTest::runtime() { return shared_runtime(); }

testing::BridgeSwitches& TreeTest::bridge_switches() { return *shared_switches(); }

ElementId TreeTest::add(std::u16string role, std::u16string name, std::u16string states) {
  fake_bridge::Element element;
  element.role = std::move(role);
  // Copies from the element because `role` has just been moved from. For the states the
  // upper-cased copy is made first and the move comes last.
  element.role_en_US = element.role;
  element.name = std::move(name);
  element.states_en_US = upper_ascii(states);
  element.states = std::move(states);
  return fake_bridge::add_element(std::move(element));
}

std::vector<ElementId> TreeTest::add_children(ElementId parent, int count, const std::u16string& prefix) {
  std::vector<ElementId> children;
  for (int i = 0; i < count; ++i) {
    // Digits are ASCII, so widening char by char is enough: prefix u"c" and i = 12 give u"c12".
    std::string digits = std::to_string(i);
    ElementId child = add(u"label", prefix + std::u16string(digits.begin(), digits.end()));
    fake_bridge::add_child(parent, child);
    children.push_back(child);
  }
  return children;
}

JabObject TreeTest::handle_to(ElementId element) {
  return JabObject(runtime(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(element));
}

// Takes two references, one for each object the event carries, under the event's own VM id. The
// old name is left empty.
JabEvent TreeTest::name_event(ElementId source, std::string new_value, std::int32_t vm_id) {
  return JabEvent(runtime()->shared_bridge(), vm_id, fake_bridge::reference_to(source, vm_id),
                  fake_bridge::reference_to(source, vm_id), NameChange{"", std::move(new_value)});
}

JabEvent TreeTest::description_event(ElementId source, std::string new_value) {
  return JabEvent(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                  fake_bridge::reference_to(source), DescriptionChange{"", std::move(new_value)});
}

JabEvent TreeTest::state_event(ElementId source) {
  return JabEvent(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                  fake_bridge::reference_to(source), StateChange{"", ""});
}

JabEvent TreeTest::text_event(ElementId source) {
  return JabEvent(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                  fake_bridge::reference_to(source), TextChange{});
}

JabEvent TreeTest::child_event(ElementId source) {
  return JabEvent(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                  fake_bridge::reference_to(source), ChildChange{});
}

std::string dump(const Tree& tree) {
  std::vector<NodeId> ids;
  for (const auto& [id, node] : tree.nodes()) ids.push_back(id);
  // Sorting makes two dumps comparable as text, whatever order nodes() yields.
  std::sort(ids.begin(), ids.end());
  std::ostringstream out;
  for (NodeId id : ids) {
    const Node& node = *tree.get(id);
    out << id << ' ' << node.name() << ' ' << node.role() << " parent=";
    if (node.parent()) {
      out << *node.parent();
    } else {
      out << '-';
    }
    out << " depth=" << node.depth() << " children=[";
    for (std::size_t i = 0; i < node.children().size(); ++i) out << (i ? "," : "") << node.children()[i];
    out << "]\n";
  }
  return out.str();
}

void expect_siblings_by_id_exact(const Tree& tree) {
  for (const auto& [id, node] : tree.nodes()) {
    bool expected = false;
    const Node* parent = node->parent() ? tree.get(*node->parent()) : nullptr;
    const std::int32_t index = node->index_in_parent();
    if (parent != nullptr && index >= 0 && static_cast<std::size_t>(index) < parent->children().size()) {
      expected = true;
      for (std::int32_t j = 0; j <= index; ++j) {
        // For id 7 at index 2 the list must begin 5, 6, 7: j = 0 asks for 7 - 2 = 5, j = 1 for 6,
        // j = 2 for 7 itself.
        if (parent->children()[static_cast<std::size_t>(j)] != id - static_cast<NodeId>(index - j)) expected = false;
      }
    }
    EXPECT_EQ(tree.slot_at(id)->siblings_by_id, expected) << "node " << id << " (" << node->name() << ")";
  }
}

std::optional<NodeId> id_of(const Tree& tree, ElementId element) {
  for (const auto& [id, node] : tree.nodes()) {
    // Compares elements, not object values, since two references to one element may have different
    // values.
    if (fake_bridge::element_of(node->handle().object()) == element) return id;
  }
  return std::nullopt;
}

}  // namespace corvane::tree_test
