// Which element an act goes to: the first match in document order that a user
// could act on.
//
// Tabbed panes, card layouts and reused dialogs keep hidden twins of visible
// controls, so the first match of a selector is often one nobody can see.
// An element is actionable when the bridge, asked now (the snapshot does not
// follow every change of what shows), reports it showing with a non-empty
// rectangle, and enabled when the act needs that. `choose_act_target` reads
// the matches live in document order until it has what it needs: the first
// actionable one, or under `strict` every actionable one (up to
// kStrictListed are named in the refusal, all are counted).
//
// Thread safety: as the matcher; the caller holds the snapshot's mutex
// (shared is enough) for as long as it uses the returned pointers. The live
// reads call the bridge without a lock of their own.
#ifndef CORVANE_SERVER_ACT_TARGET_H_
#define CORVANE_SERVER_ACT_TARGET_H_

#include <grpcpp/support/status.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "wrapper/access/element_calls.h"
#include "wrapper/selector/ast.h"
#include "wrapper/snapshot/tree.h"

namespace corvane {

// What an act needs of its element besides being matched and showing on the
// screen.
struct ActNeeds {
  bool enabled = true;  // false for what only looks (an element's picture)
  // What the act needs of the element's kind, read from the snapshot (an
  // editable text, the focusable state, a selection): the refusal's text when
  // the node cannot do it, null when it can. Matches it refuses are passed
  // over; when it refuses every match, that refusal is the answer at once, as
  // no change of what shows would help.
  const char* (*refuses)(const Tree& tree, const Node& node) = nullptr;
  // The act goes through the element's container (a selection): the element
  // itself need not be in view (a list item scrolled away, a closed
  // drop-down's entry) when its container shows, or for a drop-down's entry
  // the combo box it belongs to.
  bool through_container = false;
};

// Why a matched element is not actionable, from the worst to the nearest
// miss: the bridge could not read it, it is not showing, it shows without a
// place on the screen, it is disabled.
enum class Unfit { Unread, NotShowing, NoPlace, Disabled };

// How many actionable matches a strict refusal names.
inline constexpr std::size_t kStrictListed = 5;

struct ActTarget {
  // The first actionable match in document order; null when there is none.
  const Node* node = nullptr;
  // The first match in document order, actionable or not; null when nothing
  // matches.
  const Node* first_match = nullptr;
  std::size_t matched = 0;
  // Under strict: every actionable match was counted and the first
  // kStrictListed are kept; otherwise the search stopped at the first.
  std::size_t actionable = 0;
  std::vector<const Node*> listed;
  // The nearest miss among the matches (Unfit's order); `read_error` is the
  // bridge's first failure when none could be read.
  Unfit unfit = Unfit::Unread;
  std::optional<BridgeFailure> read_error;
  // Set when ActNeeds::refuses refused every match: its text for the first.
  const char* refused = nullptr;
};

ActTarget choose_act_target(const Tree& tree, const selector::Selector& selector, ActNeeds needs, bool strict);

// FAILED_PRECONDITION for a selector whose matches are none of them
// actionable: "element is not showing", "element has no place on the screen"
// or "element is disabled", then how many elements matched; the bridge's
// failure (bridge_status.h) when it could read none of them.
grpc::Status unfit_status(const ActTarget& target, const selector::Selector& selector);

// FAILED_PRECONDITION for a strict request whose selector has several
// actionable matches, naming up to kStrictListed of them with a selector that
// picks each.
grpc::Status ambiguous_status(const Tree& tree, const ActTarget& target, const selector::Selector& selector);

}  // namespace corvane

#endif  // CORVANE_SERVER_ACT_TARGET_H_
