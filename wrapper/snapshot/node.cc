#include "wrapper/snapshot/node.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "bridge/jab_api.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/util/lazy_slot.h"
#include "wrapper/util/text.h"

namespace corvane {

namespace {

// Most roles and states are plain ASCII; their normal form needs no case
// mapping tables, which keeps snapshot builds fast. Anything else goes
// through the full Unicode mapping.
std::string normalise_name(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return normalise(text);
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == ' ') {
      c = '_';
    }
  }
  return result;
}

// Cut at every comma, keeping empty pieces: "" gives one empty piece and a
// trailing comma a trailing empty piece.
std::vector<std::string> split_states(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(normalise_name(text.substr(start)));
      return pieces;
    }
    pieces.push_back(normalise_name(text.substr(start, comma - start)));
    start = comma + 1;
  }
}

using StateList = std::vector<std::string>;

// The list of no states, owned by nobody: a node made without information
// takes it without touching a reference count that every pool thread would
// share.
std::shared_ptr<const StateList> no_states() {
  static const StateList empty;
  return std::shared_ptr<const StateList>(std::shared_ptr<const StateList>(), &empty);
}

// The split list of a states text, shared with the nodes this thread made
// last from the same text. The memory is a small ring per thread rather than
// one table for the process: no lock between the pool threads that build a
// snapshot, and no table that grows with every combination an application
// ever reports; a list lives as long as a node (or the ring) holds it.
std::shared_ptr<const StateList> shared_states(const std::string& text) {
  struct Recent {
    std::string text;
    std::shared_ptr<const StateList> list;
  };
  constexpr std::size_t kRecent = 16;
  thread_local std::array<Recent, kRecent> recent;
  thread_local std::size_t next = 0;
  for (const Recent& entry : recent) {
    if (entry.list && entry.text == text) return entry.list;
  }
  auto list = std::make_shared<const StateList>(split_states(text));
  recent[next] = Recent{text, list};
  next = (next + 1) % kRecent;
  return list;
}

std::string join_with_blank(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) joined += ' ';
    joined += items[i];
  }
  return joined;
}

}  // namespace

struct Node::LazyValues {
  LazySlot<std::string, BridgeFailure> text;
  LazySlot<std::vector<std::string>, BridgeFailure> actions;
  LazySlot<std::string, BridgeFailure> actions_text;
  LazySlot<std::string> states_text;
  LazySlot<std::string> states_en_us_text;
};

Node::Node(JabObject handle, std::int32_t depth, NodeId id, std::optional<NodeId> parent)
    : id_(id),
      parent_(parent),
      depth_(depth),
      handle_(std::move(handle)),
      states_(no_states()),
      states_en_us_(no_states()) {}

Node::~Node() { delete lazy_.load(std::memory_order_acquire); }

std::unique_ptr<Node> Node::create(JabObject handle, std::int32_t depth, NodeId id, std::optional<NodeId> parent,
                                   bool* info_read) {
  std::unique_ptr<Node> node(new Node(std::move(handle), depth, id, parent));
  const bool read = node->refresh_info();
  if (info_read != nullptr) *info_read = read;
  node->children_.reserve(node->listed_children());
  return node;
}

bool Node::refresh_info() {
  jabapi::AccessibleContextInfo info{};
  // A failed call keeps every field; whoever walks decides what the failure means.
  const bool read = handle_.runtime()->bridge().GetAccessibleContextInfo(handle_.vm_id(), handle_.object(), &info) != 0;
  take_info(read ? &info : nullptr);
  return read;
}

void Node::take_info(const jabapi::AccessibleContextInfo* info) {
  if (info != nullptr) apply_info(*info);
  delete lazy_.exchange(nullptr, std::memory_order_acq_rel);
}

void Node::apply_info(const jabapi::AccessibleContextInfo& info) {
  name_ = decode_bridge_text(info.name, jabapi::MAX_STRING_SIZE);
  role_ = normalise_name(decode_fixed_utf16(info.role, jabapi::SHORT_STRING_SIZE));
  states_ = shared_states(decode_fixed_utf16(info.states, jabapi::SHORT_STRING_SIZE));
  states_en_us_ = shared_states(decode_fixed_utf16(info.states_en_US, jabapi::SHORT_STRING_SIZE));
  description_ = decode_bridge_text(info.description, jabapi::MAX_STRING_SIZE);
  x_ = info.x;
  y_ = info.y;
  width_ = info.width;
  height_ = info.height;
  accessible_action_ = info.accessibleAction != 0;
  accessible_text_ = info.accessibleText != 0;
  accessible_selection_ = info.accessibleSelection != 0;
  children_count_ = info.childrenCount;
  index_in_parent_ = info.indexInParent;
  write_scan_texts();
}

void Node::set_name(std::string name) {
  name_ = std::move(name);
  if (texts_ != nullptr) texts_->set(ScanText::Name, id_ & (PageTexts::kSlots - 1), name_);
}

void Node::set_description(std::string description) {
  description_ = std::move(description);
  if (texts_ != nullptr) texts_->set(ScanText::Description, id_ & (PageTexts::kSlots - 1), description_);
}

void Node::write_scan_texts() const {
  if (texts_ == nullptr) return;
  const std::size_t slot = id_ & (PageTexts::kSlots - 1);
  texts_->set(ScanText::Name, slot, name_);
  texts_->set(ScanText::Description, slot, description_);
  texts_->set(ScanText::States, slot, join_with_blank(*states_));
  texts_->set(ScanText::StatesEnUs, slot, join_with_blank(*states_en_us_));
}

std::size_t Node::listed_children() const {
  return std::min(static_cast<std::size_t>(std::max(children_count_, 0)), kMaxListedChildren);
}

Node::LazyValues& Node::lazy() const {
  LazyValues* values = lazy_.load(std::memory_order_acquire);
  if (values != nullptr) return *values;
  auto fresh = std::make_unique<LazyValues>();
  if (lazy_.compare_exchange_strong(values, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *values;  // another reader created it first
}

Node::Fetched<std::string> Node::try_text() const {
  return lazy().text.try_get([this]() -> std::expected<std::string, BridgeFailure> {
    auto text = read_text(handle_);
    if (text) return std::move(*text);
    // Java has no text to give for an element without accessible text: the bridge refuses it.
    if (!accessible_text_) return std::string();
    return std::unexpected(bridge_failure(handle_, std::move(text.error())));
  });
}

Node::Fetched<std::vector<std::string>> Node::try_actions() const {
  return lazy().actions.try_get([this]() -> std::expected<std::vector<std::string>, BridgeFailure> {
    auto names = read_action_names(handle_);
    if (!names) return std::unexpected(bridge_failure(handle_, std::move(names.error())));
    return std::move(*names);
  });
}

namespace {

template <class T>
const T& or_empty(const Node::Fetched<T>& fetched) {
  static const T empty{};
  return fetched ? fetched->get() : empty;
}

}  // namespace

const std::string& Node::text() const { return or_empty(try_text()); }

const std::vector<std::string>& Node::actions() const { return or_empty(try_actions()); }

const std::string& Node::actions_text() const {
  return or_empty(lazy().actions_text.try_get([this]() -> std::expected<std::string, BridgeFailure> {
    auto names = try_actions();
    if (!names) return std::unexpected(std::move(names.error()));
    return join_with_blank(names->get());
  }));
}

const std::string& Node::states_text() const {
  return lazy().states_text.get([this] { return join_with_blank(*states_); });
}

const std::string& Node::states_en_us_text() const {
  return lazy().states_en_us_text.get([this] { return join_with_blank(*states_en_us_); });
}

void Node::reset_text() {
  if (LazyValues* values = lazy_.load(std::memory_order_acquire)) values->text.reset();
}

}  // namespace corvane
