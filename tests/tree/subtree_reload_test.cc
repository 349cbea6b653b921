// SubtreeReload: a container reloaded after its children changed keeps the
// ids of the children that are still the same objects, at every depth, and
// leaves the snapshot exactly as a fresh build of the same window would be,
// up to the ids: fields, order, depths, indexes in parent, parents, every
// index the tree keeps, document order, and one live reference per node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tree/tree_test_support.h"
#include "wrapper/snapshot/subtree_reload.h"
#include "wrapper/snapshot/subtree_walk.h"
#include "wrapper/snapshot/tree_updater.h"
#include "wrapper/util/channel.h"

namespace corvane::tree_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// root: header, list; list: a, b (b0, b1), c, d (d0 (d00)), e.
struct Window {
  ElementId root, header, list;
  std::map<std::string, ElementId> items;  // every element below the list, by name
};

Window add_window() {
  Window w;
  w.root = TreeTest::add(u"frame", u"root");
  w.header = TreeTest::add(u"label", u"header");
  w.list = TreeTest::add(u"list", u"list");
  fake_bridge::add_child(w.root, w.header);
  fake_bridge::add_child(w.root, w.list);
  auto item = [&](ElementId parent, const char* name, const char16_t* role = u"label") {
    const ElementId id = TreeTest::add(role, std::u16string(name, name + std::char_traits<char>::length(name)));
    fake_bridge::add_child(parent, id);
    w.items[name] = id;
    return id;
  };
  item(w.list, "a");
  const ElementId b = item(w.list, "b", u"panel");
  item(b, "b0");
  item(b, "b1");
  item(w.list, "c");
  const ElementId d = item(w.list, "d", u"panel");
  const ElementId d0 = item(d, "d0", u"panel");
  item(d0, "d00");
  item(w.list, "e");
  return w;
}

// The element a node's reference denotes, by name in the window ("?" for none).
std::string element_name(const Window& w, std::optional<ElementId> element) {
  if (!element) return "?";
  if (*element == w.root) return "root";
  if (*element == w.header) return "header";
  if (*element == w.list) return "list";
  for (const auto& [name, id] : w.items) {
    if (id == *element) return name;
  }
  return "#" + std::to_string(*element);
}

// Every node in document order, with its fields and its neighbours named by element, not id:
// what a reloaded snapshot and a fresh build of the same window must agree on.
std::string dump_by_element(const Tree& tree, const Window& w) {
  auto name_of = [&](NodeId id) { return element_name(w, fake_bridge::element_of(tree.get(id)->handle().object())); };
  tree.ensure_document_order();
  std::vector<NodeId> ids;
  for (const auto& [id, node] : tree.nodes()) ids.push_back(id);
  std::sort(ids.begin(), ids.end(), [&](NodeId a, NodeId b) {
    return tree.slot_at(a)->document_position < tree.slot_at(b)->document_position;
  });
  std::ostringstream out;
  for (NodeId id : ids) {
    const Node& node = *tree.get(id);
    out << name_of(id) << ": name=" << node.name() << " role=" << node.role() << " states=" << node.states_text()
        << " depth=" << node.depth() << " index=" << node.index_in_parent()
        << " parent=" << (node.parent() ? name_of(*node.parent()) : "-") << " children=[";
    for (NodeId child : node.children()) out << name_of(child) << ' ';
    out << "]\n";
  }
  return out.str();
}

// Every index the tree keeps agrees with its nodes.
void expect_indexes_true(const Tree& tree) {
  EXPECT_EQ(tree.by_object().size(), tree.nodes().size());
  std::size_t in_role_sets = 0;
  for (const auto& [role, ids] : tree.by_role()) {
    for (NodeId id : ids) {
      ++in_role_sets;
      ASSERT_NE(tree.get(id), nullptr) << "role set " << role << " holds " << id;
      EXPECT_EQ(tree.get(id)->role(), role) << id;
    }
  }
  EXPECT_EQ(in_role_sets, tree.nodes().size());
  for (const auto& [id, node] : tree.nodes()) {
    EXPECT_EQ(node->id(), id);
    auto object = tree.by_object().find(node->handle().object());
    ASSERT_NE(object, tree.by_object().end()) << id;
    EXPECT_EQ(object->second, id);
    const Tree::Slot& slot = *tree.slot_at(id);
    EXPECT_EQ(slot.parent, node->parent().value_or(Tree::kNoNode)) << id;
    EXPECT_EQ(slot.role, tree.role_code(node->role())) << id;
    EXPECT_EQ(slot.index_in_parent, node->index_in_parent()) << id;
    if (node->parent()) {
      const Node* parent = tree.get(*node->parent());
      ASSERT_NE(parent, nullptr) << id;
      EXPECT_EQ(std::count(parent->children().begin(), parent->children().end(), id), 1) << id;
      EXPECT_EQ(node->depth(), parent->depth() + 1) << id;
    }
    const PageTexts& texts = tree.page(id >> Tree::kPageBits)->texts;
    const std::size_t slot_index = id & (Tree::kPageSize - 1);
    EXPECT_EQ(texts.text(ScanText::Name, slot_index), node->name()) << id;
    EXPECT_EQ(texts.text(ScanText::Description, slot_index), node->description()) << id;
    EXPECT_EQ(texts.text(ScanText::States, slot_index), node->states_text()) << id;
  }
  expect_siblings_by_id_exact(tree);
}

class SubtreeReloadTest : public TreeTest {
 protected:
  void TearDown() override {
    bridge_switches().subtree_requests = true;
    TreeTest::bridge_switches().same_object_batches = true;
    TreeTest::TearDown();
  }
};

// The isSameObject questions asked since the call log was last cleared: single calls and the
// pairs of batches.
std::size_t questions_asked() {
  std::size_t asked = fake_bridge::call_count("isSameObject");
  for (const fake_bridge::Call& call : fake_bridge::calls_of("corvaneSameObjects")) {
    asked += std::stoul(call.arguments.substr(call.arguments.find("count=") + 6));
  }
  return asked;
}

// How pairing asks: in batches, one call per pair, or in batches that the bridge refuses (then
// pair by pair).
enum class Asking { Batches, SingleCalls, RefusedBatches };

void ask_by(Asking asking) {
  fake_bridge::clear_failures();
  TreeTest::bridge_switches().same_object_batches = asking != Asking::SingleCalls;
  if (asking == Asking::RefusedBatches) {
    ASSERT_TRUE(fake_bridge::fail_always("corvaneSameObjects"));
  }
}

const char* name_of(Asking asking) {
  switch (asking) {
    case Asking::Batches:
      return "in batches";
    case Asking::SingleCalls:
      return "by single calls";
    case Asking::RefusedBatches:
      return "in refused batches";
  }
  return "?";
}

constexpr Asking kEveryAsking[] = {Asking::Batches, Asking::SingleCalls, Asking::RefusedBatches};

struct ReloadCase {
  const char* label;
  std::function<void(const Window&)> change;
  std::vector<std::string> kept;     // elements whose nodes keep their ids
  std::vector<std::string> added;    // elements that get new ids
  std::vector<std::string> removed;  // elements whose nodes go
};

void move_to(const Window& w, const std::string& name, std::size_t position) {
  fake_bridge::remove_child(w.list, w.items.at(name));
  fake_bridge::add_child(w.list, w.items.at(name), position);
}

ElementId add_item(const Window&, ElementId parent, const char16_t* name, std::optional<std::size_t> position) {
  const ElementId id = TreeTest::add(u"label", name);
  fake_bridge::add_child(parent, id, position);
  return id;
}

TEST_F(SubtreeReloadTest, ChildrenThatAreTheSameObjectsKeepTheirIdsAndTheRestIsAsAFreshBuild) {
  const std::vector<std::string> everyone = {"a", "b", "b0", "b1", "c", "d", "d0", "d00", "e"};
  const ReloadCase cases[] = {
      {"nothing changed", [](const Window&) {}, everyone, {}, {}},
      {"one inserted in the middle", [](const Window& w) { add_item(w, w.list, u"x", 2); }, everyone, {"x"}, {}},
      {"one inserted first", [](const Window& w) { add_item(w, w.list, u"x", 0); }, everyone, {"x"}, {}},
      {"one removed with its subtree",
       [](const Window& w) { fake_bridge::remove_child(w.list, w.items.at("b")); },
       {"a", "c", "d", "d0", "d00", "e"},
       {},
       {"b", "b0", "b1"}},
      {"reversed",
       [](const Window& w) {
         for (const char* name : {"a", "b", "c", "d", "e"}) fake_bridge::remove_child(w.list, w.items.at(name));
         for (const char* name : {"e", "d", "c", "b", "a"}) fake_bridge::add_child(w.list, w.items.at(name));
       },
       everyone,
       {},
       {}},
      {"fields changed in place",
       [](const Window& w) {
         fake_bridge::set_name(w.items.at("c"), u"c renamed");
         fake_bridge::update_element(w.items.at("d00"), [](fake_bridge::Element& e) {
           e.role = e.role_en_US = u"push button";
           e.states = e.states_en_US = u"enabled,focused";
           e.description = u"described";
           e.width = 42;
         });
       },
       everyone,
       {},
       {}},
      {"some same, some new, some gone, reordered, at every depth",
       [](const Window& w) {
         fake_bridge::remove_child(w.list, w.items.at("a"));  // b c d e
         add_item(w, w.list, u"x", 1);                        // b x c d e
         move_to(w, "e", 0);                                  // e b x c d
         fake_bridge::set_name(w.items.at("c"), u"c renamed");
         add_item(w, w.items.at("b"), u"b2", 1);  // b: b0 b2 b1
         fake_bridge::remove_child(w.items.at("d"), w.items.at("d0"));
         add_item(w, w.items.at("d"), u"d1", std::nullopt);  // d: d1
       },
       {"b", "b0", "b1", "c", "d", "e"},
       {"x", "b2", "d1"},
       {"a", "d0", "d00"}},
      {"all replaced",
       [](const Window& w) {
         for (const char* name : {"a", "b", "c", "d", "e"}) fake_bridge::remove_child(w.list, w.items.at(name));
         add_item(w, w.list, u"p", std::nullopt);
         add_item(w, w.list, u"q", std::nullopt);
       },
       {},
       {"p", "q"},
       everyone},
  };
  struct Mode {
    bool subtree_requests;
    Asking asking;
  };
  const Mode modes[] = {
      {true, Asking::Batches}, {false, Asking::Batches}, {true, Asking::SingleCalls}, {false, Asking::RefusedBatches}};
  for (const Mode& mode : modes) {
    for (const ReloadCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) +
                   (mode.subtree_requests ? ", read by subtree requests" : ", read by single calls") + ", paired " +
                   name_of(mode.asking));
      fake_bridge::reset();
      bridge_switches().subtree_requests = mode.subtree_requests;
      ask_by(mode.asking);
      Window w = add_window();
      Tree tree = build_from(w.root);
      std::map<std::string, NodeId> ids_before;
      for (const auto& [name, element] : w.items) ids_before[name] = id_of(tree, element).value();
      const NodeId list_id = id_of(tree, w.list).value();
      const NodeId first_unused = tree.next_id();
      const std::string header_before = dump(tree).substr(0, dump(tree).find('\n'));
      // Readers placed the nodes before: a reload that keeps every list keeps their places, any other
      // makes them be placed again.
      tree.ensure_document_order();

      c.change(w);
      // The elements the change added, by name, like the others.
      for (ElementId element = 0; element < fake_bridge::element_count(); ++element) {
        const std::u16string name = fake_bridge::element(element).name;
        const std::string narrow(name.begin(), name.end());
        if (!w.items.contains(narrow) && element != w.root && element != w.header && element != w.list) {
          w.items[narrow] = element;
        }
      }
      SubtreeReload::reload(tree, list_id);

      for (const std::string& name : c.kept) {
        EXPECT_EQ(id_of(tree, w.items.at(name)), ids_before.at(name)) << name;
      }
      for (const std::string& name : c.added) {
        const std::optional<NodeId> id = id_of(tree, w.items.at(name));
        ASSERT_TRUE(id.has_value()) << name;
        EXPECT_GE(*id, first_unused) << name;
      }
      for (const std::string& name : c.removed) {
        EXPECT_EQ(id_of(tree, w.items.at(name)), std::nullopt) << name;
        EXPECT_EQ(tree.get(ids_before.at(name)), nullptr) << name;
      }
      EXPECT_EQ(tree.get(list_id)->id(), list_id);
      EXPECT_EQ(dump(tree).substr(0, dump(tree).find('\n')), header_before);  // the root is untouched

      const Tree fresh = build_from(w.root);
      EXPECT_EQ(dump_by_element(tree, w), dump_by_element(fresh, w));
      expect_indexes_true(tree);
      // One reference per node of the two snapshots: every replaced and every dropped one released.
      EXPECT_EQ(fake_bridge::live_references(), tree.nodes().size() + fresh.nodes().size());
      EXPECT_EQ(fake_bridge::bad_releases(), 0u);
    }
  }
}

// A kept child's reference is the one just read (its fields came from it); the old one is
// released, once.
// Readers placed every node; a reload inside the tree that adds or removes nodes places its subtree
// again and moves the nodes after it, and the order is a fresh build's, one reload after another.
TEST_F(SubtreeReloadTest, DocumentOrderFollowsReloadsThatAddOrRemoveNodes) {
  Window w = add_window();
  Tree tree = build_from(w.root);
  tree.ensure_document_order();
  const struct {
    const char* label;
    std::function<void()> change;
    ElementId reloaded;
  } steps[] = {
      {"one added in b", [&] { w.items["b2"] = add_item(w, w.items.at("b"), u"b2", 1); }, w.items.at("b")},
      {"two added in d0",
       [&] {
         w.items["d01"] = add_item(w, w.items.at("d0"), u"d01", 0);
         w.items["d02"] = add_item(w, w.items.at("d0"), u"d02", std::nullopt);
       },
       w.items.at("d0")},
      {"b's children gone",
       [&] {
         for (const char* name : {"b0", "b1", "b2"}) fake_bridge::remove_child(w.items.at("b"), w.items.at(name));
       },
       w.items.at("b")},
      {"one gone from the list", [&] { fake_bridge::remove_child(w.list, w.items.at("c")); }, w.list},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    SubtreeReload::reload(tree, id_of(tree, step.reloaded).value());
    const Tree fresh = build_from(w.root);
    EXPECT_EQ(dump_by_element(tree, w), dump_by_element(fresh, w));
    expect_indexes_true(tree);
  }
}

// A kept child that stays at its index keeps its reference (the fresh one is released): the same
// object at the same place, and nothing to index again. One that moved takes the fresh reference,
// for the bridge's reference to a row, an entry or a cell made anew denotes a place; the old one is
// released. Either way one reference per node is live and by_object knows it.
TEST_F(SubtreeReloadTest, AKeptChildKeepsItsReferenceAtItsIndexAndTakesTheFreshOneElsewhere) {
  struct Case {
    const char* label;
    bool insert_before;  // a new child before c moves it to another index
  };
  for (const Case& test : {Case{"at its index", false}, Case{"moved", true}}) {
    SCOPED_TRACE(test.label);
    fake_bridge::reset();
    Window w = add_window();
    Tree tree = build_from(w.root);
    const NodeId c = id_of(tree, w.items.at("c")).value();
    const std::int64_t old_reference = tree.get(c)->handle().object();
    if (test.insert_before) fake_bridge::add_child(w.list, add(u"label", u"new"), 0);
    SubtreeReload::reload(tree, id_of(tree, w.list).value());
    ASSERT_NE(tree.get(c), nullptr);
    const std::int64_t reference = tree.get(c)->handle().object();
    EXPECT_EQ(reference == old_reference, !test.insert_before);
    EXPECT_EQ(fake_bridge::is_live(old_reference), !test.insert_before);
    EXPECT_TRUE(fake_bridge::is_live(reference));
    if (test.insert_before) {
      EXPECT_EQ(tree.by_object().count(old_reference), 0u);
    }
    EXPECT_EQ(tree.by_object().at(reference), c);
    EXPECT_EQ(fake_bridge::live_references(), tree.nodes().size());
    expect_indexes_true(tree);
  }
}

// A stored node's lazy values were computed from the old reference; the kept node's are computed
// anew.
TEST_F(SubtreeReloadTest, AKeptChildReadsItsTextAgain) {
  Window w = add_window();
  fake_bridge::update_element(w.items.at("c"), [](fake_bridge::Element& e) {
    e.accessible_text = true;
    e.text = u"before";
  });
  Tree tree = build_from(w.root);
  const NodeId c = id_of(tree, w.items.at("c")).value();
  EXPECT_EQ(tree.get(c)->text(), "before");
  fake_bridge::set_text(w.items.at("c"), u"after");
  SubtreeReload::reload(tree, id_of(tree, w.list).value());
  EXPECT_EQ(tree.get(c)->text(), "after");
}

struct PairingCase {
  const char* label;
  std::string old_order, fresh_order;  // one element per letter; '0' is a null reference
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
};

TEST_F(SubtreeReloadTest, PairsAreTheSameObjectsWhereverTheyMoved) {
  const PairingCase cases[] = {
      {"the same lists", "abcd", "abcd", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"an insertion", "abcd", "axbcd", {{0, 0}, {1, 2}, {2, 3}, {3, 4}}},
      {"a removal", "abcd", "acd", {{0, 0}, {2, 1}, {3, 2}}},
      {"reversed", "abcd", "dcba", {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
      {"one moved to the front", "abcde", "eabcd", {{4, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"nothing in common", "ab", "xy", {}},
      {"null references pair with nothing", "0a0", "a00", {{1, 0}}},
      {"an empty old list", "", "ab", {}},
  };
  for (const Asking asking : kEveryAsking) {
    for (const PairingCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + name_of(asking));
      fake_bridge::reset();
      ask_by(asking);
      std::map<char, ElementId> elements;
      auto references = [&](const std::string& order) {
        std::vector<std::int64_t> made;
        for (char letter : order) {
          if (letter == '0') {
            made.push_back(0);
            continue;
          }
          if (!elements.contains(letter)) elements[letter] = add(u"label", std::u16string(1, letter));
          made.push_back(fake_bridge::reference_to(elements[letter]));
        }
        return made;
      };
      const std::vector<std::int64_t> old_objects = references(c.old_order);
      const std::vector<std::int64_t> fresh_objects = references(c.fresh_order);
      EXPECT_EQ(SubtreeReload::pair_same_objects(*runtime(), fake_bridge::kDefaultVmId, old_objects, fresh_objects),
                c.pairs);
      for (std::int64_t reference : old_objects) {
        if (reference != 0) JabObject(runtime(), fake_bridge::kDefaultVmId, reference);
      }
      for (std::int64_t reference : fresh_objects) {
        if (reference != 0) JabObject(runtime(), fake_bridge::kDefaultVmId, reference);
      }
    }
  }
}

// A bridge whose rows are new objects on every read never answers "same": the search for
// partners stops after 512 fruitless questions instead of one search per child. Blocks inserted
// or removed anywhere are still paired around within the budget, and so, in batches, are
// children inserted between every two.
TEST_F(SubtreeReloadTest, PairingCallsAreBoundedByTheListsLength) {
  struct Case {
    const char* label;
    bool same_objects;
    std::size_t at;        // where the block goes in (or out of) the fresh list
    std::ptrdiff_t block;  // children inserted there (> 0) or removed from there (< 0)
  };
  constexpr std::size_t kLength = 1000;
  const Case cases[] = {
      {"nothing in common", false, 0, 0},
      {"one insertion at the front", true, 0, 1},
      {"one insertion in the middle", true, kLength / 2, 1},
      {"ten inserted in the middle", true, kLength / 2, 10},
      {"ten removed from the front", true, 0, -10},
      {"ten removed from the middle", true, kLength / 2, -10},
      {"one inserted after every old child", true, 0, 0},
  };
  // A list regenerated in another order: in batches, every child keeps its partner.
  {
    fake_bridge::reset();
    ask_by(Asking::Batches);
    std::vector<ElementId> elements;
    for (int i = 0; i < 200; ++i) elements.push_back(add(u"label"));
    std::vector<std::int64_t> old_objects, fresh_objects;
    for (ElementId e : elements) old_objects.push_back(fake_bridge::reference_to(e));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      fresh_objects.push_back(fake_bridge::reference_to(elements[(i * 7 + 3) % elements.size()]));
    }
    const auto pairs =
        SubtreeReload::pair_same_objects(*runtime(), fake_bridge::kDefaultVmId, old_objects, fresh_objects);
    EXPECT_EQ(pairs.size(), elements.size());
    for (const auto& [old_index, fresh_index] : pairs) EXPECT_EQ(old_index, (fresh_index * 7 + 3) % elements.size());
    for (std::int64_t reference : old_objects) JabObject(runtime(), fake_bridge::kDefaultVmId, reference);
    for (std::int64_t reference : fresh_objects) JabObject(runtime(), fake_bridge::kDefaultVmId, reference);
  }
  for (const Asking asking : kEveryAsking) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + name_of(asking));
      fake_bridge::reset();
      ask_by(asking);
      std::vector<ElementId> old_elements, fresh_elements;
      for (std::size_t i = 0; i < kLength; ++i) old_elements.push_back(add(u"label"));
      fresh_elements = old_elements;
      if (!c.same_objects) {
        for (ElementId& e : fresh_elements) e = add(u"label");
      }
      const auto at = fresh_elements.begin() + static_cast<std::ptrdiff_t>(c.at);
      if (c.block < 0) fresh_elements.erase(at, at - c.block);
      for (std::ptrdiff_t i = 0; i < c.block; ++i)
        fresh_elements.insert(fresh_elements.begin() + static_cast<std::ptrdiff_t>(c.at), add(u"label"));
      if (c.same_objects && c.block == 0) {  // interleaved: o0 n0 o1 n1 ...
        fresh_elements.clear();
        for (ElementId e : old_elements) {
          fresh_elements.push_back(e);
          fresh_elements.push_back(add(u"label"));
        }
      }
      std::vector<std::int64_t> old_objects, fresh_objects;
      for (ElementId e : old_elements) old_objects.push_back(fake_bridge::reference_to(e));
      for (ElementId e : fresh_elements) fresh_objects.push_back(fake_bridge::reference_to(e));
      fake_bridge::clear_calls();
      const auto pairs =
          SubtreeReload::pair_same_objects(*runtime(), fake_bridge::kDefaultVmId, old_objects, fresh_objects);
      const std::size_t in_common =
          c.same_objects ? kLength - static_cast<std::size_t>(std::max<std::ptrdiff_t>(-c.block, 0)) : 0;
      const bool interleaved = c.same_objects && c.block == 0;
      if (interleaved && asking == Asking::SingleCalls) {
        EXPECT_GT(pairs.size(), in_common / 10);  // as far as the budget of single calls reaches
      } else {
        EXPECT_EQ(pairs.size(), in_common);
      }
      for (const auto& [old_index, fresh_index] : pairs) {
        EXPECT_EQ(old_elements[old_index], fresh_elements[fresh_index]);
      }
      const std::size_t lengths = old_objects.size() + fresh_objects.size();
      const std::size_t budget = asking == Asking::SingleCalls
                                     ? std::max(old_objects.size(), fresh_objects.size()) + lengths / 4 + 64
                                     : 4 * lengths + 256;
      const std::size_t asked = questions_asked();
      EXPECT_GT(asked, 0u);
      const std::size_t refused = asking == Asking::RefusedBatches ? 2 : 1;  // each question asked twice
      EXPECT_LE(asked, refused * (c.same_objects ? budget + lengths : 512u));
      // Batches cost one call each; a pass or a search is one batch.
      if (asking == Asking::Batches) {
        EXPECT_EQ(fake_bridge::call_count("isSameObject"), 0u);
        EXPECT_LE(fake_bridge::call_count("corvaneSameObjects"), c.block == 0 ? 2 * kLength : 64u);
      }
      for (std::int64_t reference : old_objects) JabObject(runtime(), fake_bridge::kDefaultVmId, reference);
      for (std::int64_t reference : fresh_objects) JabObject(runtime(), fake_bridge::kDefaultVmId, reference);
    }
  }
}

// Through the tree updater: a child change on the container keeps the ids of the children still
// there and releases everything it replaced.
TEST_F(SubtreeReloadTest, AChildChangeEventKeepsTheIdsOfTheChildrenStillThere) {
  Window w = add_window();
  Tree tree = build_from(w.root);
  const NodeId list_id = id_of(tree, w.list).value();
  const std::vector<NodeId> before = tree.get(list_id)->children();
  fake_bridge::remove_child(w.list, w.items.at("c"));
  std::vector<JabEvent> batch;
  batch.push_back(child_event(w.list));
  apply_batch(tree, std::move(batch));
  EXPECT_THAT(tree.get(list_id)->children(), ElementsAre(before[0], before[1], before[3], before[4]));
  EXPECT_EQ(fake_bridge::live_references(), tree.nodes().size());
  EXPECT_THAT(tree.by_role().at("label"), ::testing::Not(IsEmpty()));
}

// A read describes the snapshot it was made in and changes nothing there. Put in at once it leaves
// the tree as a reload does, which is a fresh build of the window up to the ids; once the snapshot
// changed in any way a read relies on, it is refused and the tree stays as it was. Either way no
// reference is left over once the read is dropped.
TEST_F(SubtreeReloadTest, AReadIsPutInOnlyIntoTheSnapshotItWasMadeIn) {
  const struct {
    const char* label;
    // Changes the snapshot between the read and the splice; nullptr: nothing does.
    std::function<void(Tree& tree, Tree& twin, const Window& w)> meanwhile;
    bool put_in = false;  // the read is put in all the same
  } cases[] = {
      {"nothing happened", nullptr, true},
      // A change the read does not rely on (the updater applies a batch's other changes between the
      // read and the splice): the read is put in, and its fields win.
      {"a node of the subtree changed in place",
       [](Tree& tree, Tree&, const Window& w) {
         tree.get_mutable(id_of(tree, w.items.at("b0")).value())->set_name("stale");
         tree.get_mutable(id_of(tree, w.items.at("a")).value())->set_name("stale too");
       },
       true},
      // The same window built again: the same ids and lists, another serial.
      {"another snapshot took its place", [](Tree& tree, Tree& twin, const Window&) { tree = std::move(twin); }},
      {"another reload handed out ids",
       [](Tree& tree, Tree&, const Window& w) { SubtreeReload::reload(tree, id_of(tree, w.items.at("b")).value()); }},
      {"a node of the subtree went",
       [](Tree& tree, Tree&, const Window& w) {
         std::unique_ptr<Node> gone = tree.take(id_of(tree, w.items.at("d00")).value());
         tree.unindex(*gone);
         tree.get_mutable(id_of(tree, w.items.at("d0")).value())->mutable_children().clear();
       }},
      {"the node's list changed",
       [](Tree& tree, Tree&, const Window& w) {
         tree.get_mutable(id_of(tree, w.list).value())->mutable_children().pop_back();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake_bridge::reset();
    Window w = add_window();
    Tree tree = build_from(w.root);
    Tree twin = build_from(w.root);
    const NodeId list_id = id_of(tree, w.list).value();
    const std::vector<NodeId> before = tree.get(list_id)->children();
    const std::string as_built = dump(tree);
    fake_bridge::remove_child(w.list, w.items.at("c"));
    const ElementId f = add_item(w, w.list, u"f", 1);
    fake_bridge::set_name(w.items.at("a"), u"renamed");

    std::optional<SubtreeReload::Fresh> read = SubtreeReload::read(tree, list_id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->node(), list_id);
    EXPECT_EQ(read->fresh_nodes(), 9u);  // a, f, b (b0, b1), d (d0 (d00)), e
    EXPECT_EQ(dump(tree), as_built);
    if (c.put_in) {
      if (c.meanwhile) c.meanwhile(tree, twin, w);
      EXPECT_TRUE(SubtreeReload::splice(tree, std::move(*read)));
      const std::optional<NodeId> f_id = id_of(tree, f);
      ASSERT_TRUE(f_id);
      EXPECT_THAT(tree.get(list_id)->children(), ElementsAre(before[0], *f_id, before[1], before[3], before[4]));
      EXPECT_EQ(tree.get(before[0])->name(), "renamed");
      EXPECT_EQ(id_of(tree, w.items.at("c")), std::nullopt);
      expect_indexes_true(tree);
      Tree fresh_build = build_from(w.root);
      EXPECT_EQ(dump_by_element(tree, w), dump_by_element(fresh_build, w));
    } else {
      c.meanwhile(tree, twin, w);
      const std::string changed = dump(tree);
      EXPECT_FALSE(SubtreeReload::splice(tree, std::move(*read)));
      EXPECT_EQ(dump(tree), changed);
      EXPECT_TRUE(id_of(tree, w.items.at("c")));
    }
    read.reset();
    { Tree dropped = std::move(twin); }
    EXPECT_EQ(fake_bridge::live_references(), tree.nodes().size());
  }
}

// The tree updater reads a reload of a subtree beside the readers: while the reload waits in the
// bridge a reader takes the lock and finds the snapshot as it was; then the result is put in. When
// another snapshot takes the place of the one read meanwhile, the batch is applied to that one: the
// read is either put in before or refused and made again. The references of the read, of the old
// snapshot and of the event all go.
TEST_F(SubtreeReloadTest, TheUpdaterReadsAReloadBesideTheReaders) {
  using namespace std::chrono_literals;
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another snapshot took its place meanwhile" : "nothing else happened");
    fake_bridge::reset();
    Window w = add_window();
    auto state = std::make_shared<TreeState>();
    NodeId list_id = 0;
    std::vector<NodeId> before;
    {
      ExclusiveSnapshotLock lock(state->mutex);
      state->tree = build_from(w.root);
      list_id = id_of(*state->tree, w.list).value();
      before = state->tree->get(list_id)->children();
    }
    fake_bridge::remove_child(w.list, w.items.at("c"));
    const ElementId f = add_item(w, w.list, u"f", 1);
    fake_bridge::set_name(w.items.at("a"), u"renamed");
    std::optional<Tree> newer;
    std::uint64_t newer_serial = 0;
    if (replaced) {
      newer = build_from(w.root);
      newer_serial = newer->serial();
    }
    JabEvent event = child_event(w.list);
    // Locating the event asks only whether objects are the same; the reload starts by reading the
    // list's information, and waits there.
    ASSERT_TRUE(fake_bridge::hold_calls("getAccessibleContextInfo"));
    std::thread updater;
    {
      auto [sender, receiver] = make_channel<JabEvent>();
      EXPECT_TRUE(sender.send(std::move(event)));
      updater = start_tree_updater(std::move(receiver), state);
    }
    const bool held = fake_bridge::wait_for_held_call(60s);
    EXPECT_TRUE(held);
    // Before, the reload held the lock alone while it waited: no reader got in until it was done.
    auto read_beside = [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!state->mutex.try_lock_shared()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_EQ(state->tree->get(list_id)->children(), before);
      EXPECT_TRUE(id_of(*state->tree, w.items.at("c")));
      EXPECT_EQ(state->tree->get(before[0])->name(), "a");
      state->mutex.unlock_shared();
      return true;
    };
    if (held) {
      EXPECT_TRUE(read_beside()) << "a reader waited for the reload";
    }
    std::thread replacer;
    if (replaced) {
      // Alone: after the read's shared lock, before or after the splice.
      replacer = std::thread([&] {
        std::optional<Tree> old;
        ExclusiveSnapshotLock lock(state->mutex);
        old = std::move(state->tree);
        state->tree = std::move(newer);
      });
    }
    fake_bridge::release_held_calls();
    updater.join();  // the stream closed once the batch was taken
    if (replacer.joinable()) replacer.join();

    ExclusiveSnapshotLock lock(state->mutex);
    ASSERT_TRUE(state->tree);
    const Tree& tree = *state->tree;
    if (replaced) {
      EXPECT_EQ(tree.serial(), newer_serial);
    } else {
      const std::optional<NodeId> f_id = id_of(tree, f);
      ASSERT_TRUE(f_id);
      EXPECT_THAT(tree.get(list_id)->children(), ElementsAre(before[0], *f_id, before[1], before[3], before[4]));
    }
    EXPECT_EQ(tree.get(id_of(tree, w.items.at("a")).value())->name(), "renamed");
    EXPECT_EQ(id_of(tree, w.items.at("c")), std::nullopt);
    expect_indexes_true(tree);
    {
      Tree fresh_build = build_from(w.root);
      EXPECT_EQ(dump_by_element(tree, w), dump_by_element(fresh_build, w));
    }
    EXPECT_EQ(fake_bridge::live_references(), tree.nodes().size());
  }
}

// A batch whose other changes come before a reload: they go in first, so that the reload's read is
// put in place (a kept child at its index keeps its reference) rather than every node anew.
TEST_F(SubtreeReloadTest, TheBatchsOtherChangesGoInBeforeItsReloadIsRead) {
  Window w = add_window();
  auto state = std::make_shared<TreeState>();
  std::int64_t e_reference = 0;
  {
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree = build_from(w.root);
    e_reference = state->tree->get(id_of(*state->tree, w.items.at("e")).value())->handle().object();
  }
  const ElementId f = add_item(w, w.list, u"f", std::nullopt);
  fake_bridge::set_name(w.items.at("a"), u"renamed");
  std::thread updater;
  {
    auto [sender, receiver] = make_channel<JabEvent>();
    EXPECT_TRUE(sender.send(name_event(w.items.at("a"), "renamed")));
    EXPECT_TRUE(sender.send(child_event(w.list)));
    updater = start_tree_updater(std::move(receiver), state);
  }
  updater.join();
  ExclusiveSnapshotLock lock(state->mutex);
  ASSERT_TRUE(state->tree);
  const Tree& tree = *state->tree;
  EXPECT_TRUE(id_of(tree, f));
  EXPECT_EQ(tree.get(id_of(tree, w.items.at("a")).value())->name(), "renamed");
  EXPECT_EQ(tree.get(id_of(tree, w.items.at("e")).value())->handle().object(), e_reference);
  expect_indexes_true(tree);
  {
    Tree fresh_build = build_from(w.root);
    EXPECT_EQ(dump_by_element(tree, w), dump_by_element(fresh_build, w));
  }
  EXPECT_EQ(fake_bridge::live_references(), tree.nodes().size());
}

}  // namespace
}  // namespace corvane::tree_test
