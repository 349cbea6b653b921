// MatchTree: what the matching engine needs from the tree it searches, and
// nothing more, so that the one engine (wrapper/selector/match_element.h) runs on a
// tree snapshot (TreeSource, wrapper/selector/match_snapshot_tree.h) and on any small
// tree a test builds in memory alike.
//
// A MatchTree hands out `Element`s: small copyable handles of its nodes,
// compared with `same`. Every element it hands out designates a node of the
// tree ("present"); children, siblings and parents that it does not hold are
// skipped, never handed out. Its `RoleKey` is a role worked out once per
// compound (`role_key`) and tested on many elements (`has_role`). The
// operations, for elements e (and p, e's parent):
//   role_key(compound)             the key of the role the compound names
//   has_role(e, key)               e has that role
//   same(e, f)                     e and f are the same node
//   parent(e)                      e's parent, when present
//   previous_sibling(e, p)         the sibling just before e, when present
//   for_each_earlier_sibling(e, p, visit)
//                                  visit(s) for every present sibling before
//                                  e, first to last, until visit returns true
//   any_child(e, test)             test(c) holds for a present child of e
//   any_descendant(e, test)        test(d) holds for a present node below e
//   int_value(e, attr)             an integer attribute
//   bool_value(e, attr)            a flag
//   text(e, attr)                  a text attribute (valid while the tree is
//                                  unchanged)
//   folded(e, attr)                its lower-case form when the tree keeps one,
//                                  else nothing (the engine lowers `text`)
//   has_state(e, state)            e's en_US states hold `state`
//   index_in_parent(e)             e's index among its parent's children
//   index_from_end(e)              e's place counted from its parent's last
//                                  child (1: the last; 1 for the root), or
//                                  nothing when the parent is not present
//
// Thread safety: the engine only calls const operations, from many threads at
// once; a MatchTree must allow that while the tree is unchanged.
#ifndef CORVANE_WRAPPER_SELECTOR_MATCH_TREE_H_
#define CORVANE_WRAPPER_SELECTOR_MATCH_TREE_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wrapper/selector/ast.h"

namespace corvane::selector {

// The steps of one match are small and run millions of times per search:
// the engine asks the compiler to inline them into each other, as it would
// code written for one kind of tree.
#if defined(__GNUC__) || defined(__clang__)
#define CORVANE_MATCH_INLINE [[gnu::always_inline]] inline
#else
#define CORVANE_MATCH_INLINE inline
#endif

template <class T>
concept MatchTree =
    std::copyable<typename T::Element> &&
    requires(const T& tree, typename T::Element e, const CompoundSelector& compound, typename T::RoleKey key,
             IntAttr int_attr, BoolAttr bool_attr, StrAttr str_attr, const std::string& state) {
      { tree.role_key(compound) } -> std::same_as<typename T::RoleKey>;
      { tree.has_role(e, key) } -> std::same_as<bool>;
      { tree.same(e, e) } -> std::same_as<bool>;
      { tree.parent(e) } -> std::same_as<std::optional<typename T::Element>>;
      { tree.previous_sibling(e, e) } -> std::same_as<std::optional<typename T::Element>>;
      tree.for_each_earlier_sibling(e, e, [](typename T::Element) { return false; });
      {
        tree.any_child(e, [](typename T::Element) { return false; })
      } -> std::same_as<bool>;
      {
        tree.any_descendant(e, [](typename T::Element) { return false; })
      } -> std::same_as<bool>;
      { tree.int_value(e, int_attr) } -> std::same_as<std::int32_t>;
      { tree.bool_value(e, bool_attr) } -> std::same_as<bool>;
      { tree.text(e, str_attr) } -> std::convertible_to<std::string_view>;
      { tree.folded(e, str_attr) } -> std::same_as<std::optional<std::string_view>>;
      { tree.has_state(e, state) } -> std::same_as<bool>;
      { tree.index_in_parent(e) } -> std::same_as<std::int32_t>;
      { tree.index_from_end(e) } -> std::same_as<std::optional<std::int64_t>>;
    };

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_MATCH_TREE_H_
