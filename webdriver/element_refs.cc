#include "webdriver/element_refs.h"

#include <charconv>

#include "webdriver/wire_texts.h"
#include "wrapper/selector/suggest.h"

namespace corvane::webdriver {

std::string to_text(const ElementRef& ref) { return std::to_string(ref.serial) + "-" + std::to_string(ref.node); }

std::optional<ElementRef> parse_element_ref(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
  ElementRef ref;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  auto first = std::from_chars(begin, begin + dash, ref.serial);
  if (first.ec != std::errc() || first.ptr != begin + dash) return std::nullopt;
  auto second = std::from_chars(begin + dash + 1, end, ref.node);
  if (second.ec != std::errc() || second.ptr != end) return std::nullopt;
  return ref;
}

ElementRef ref_of(const Tree& tree, const Node& node) { return ElementRef{tree.serial(), node.id()}; }

const Node* node_of(const Tree& tree, const ElementRef& ref) {
  if (ref.serial != tree.serial()) return nullptr;
  return tree.get(ref.node);
}

std::expected<std::string, WireError> selector_for(TreeState& state, const std::string& ref_text) {
  const std::optional<ElementRef> ref = parse_element_ref(ref_text);
  if (!ref) return std::unexpected(WireError{ErrorCode::NoSuchElement, kNotAnElementReference + ref_text});
  SharedSnapshotLock lock(state.mutex);
  if (!state.tree) return std::unexpected(WireError{ErrorCode::NoSuchWindow, kNoWindowForSession});
  const Node* node = node_of(*state.tree, *ref);
  if (node == nullptr) return std::unexpected(WireError{ErrorCode::StaleElementReference, kStaleElement + ref_text});
  std::vector<std::string> picks = selector::suggest_selectors(*state.tree, *node, 1);
  if (picks.empty()) return std::unexpected(WireError{ErrorCode::StaleElementReference, kStaleElement + ref_text});
  return std::move(picks.front());
}

}  // namespace corvane::webdriver
