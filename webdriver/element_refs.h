// Element references of the WebDriver endpoint: the snapshot's own node ids, which last across
// the reloads of a subtree (a reloaded container keeps the nodes of the children that are the
// same Java objects), qualified by the serial of the snapshot they belong to, so that a reference
// never names a node of a later snapshot (a rebuild, another window).
//
// A reference is resolved to a selector that the service's methods take: one that matches exactly
// that node now (wrapper/selector/suggest.h), so a command on a reference runs the same code, with
// the same waits, actionability and statuses, as the gRPC method does on a selector. A reference
// whose node has left the snapshot is `stale element reference`.
//
// Thread safety: resolve takes the snapshot's lock shared; the rest are pure functions.
#ifndef CORVANE_WEBDRIVER_ELEMENT_REFS_H_
#define CORVANE_WEBDRIVER_ELEMENT_REFS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "webdriver/wire_errors.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_state.h"

namespace corvane::webdriver {

// The key the protocol fixes for an element in JSON.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

struct ElementRef {
  std::uint64_t serial = 0;
  NodeId node = 0;
};

std::string to_text(const ElementRef& ref);
std::optional<ElementRef> parse_element_ref(const std::string& text);

// The reference of a node of `tree`.
ElementRef ref_of(const Tree& tree, const Node& node);

// The node a reference names in `tree`, if it is still there. The caller holds the lock.
const Node* node_of(const Tree& tree, const ElementRef& ref);

// A selector that matches exactly the referenced node now: no such window without a snapshot,
// stale element reference when the node has gone.
std::expected<std::string, WireError> selector_for(TreeState& state, const std::string& ref_text);

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_ELEMENT_REFS_H_
