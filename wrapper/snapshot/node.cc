#include "wrapper/snapshot/node.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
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

std::string join_with_blank(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) joined += ' ';
    joined += items[i];
  }
  return joined;
}

// The facts of a node made without information, owned by nobody: such a node
// takes them without touching a reference count that every pool thread would
// share.
std::shared_ptr<const NodeFacts> no_facts() {
  static const NodeFacts empty;
  return std::shared_ptr<const NodeFacts>(std::shared_ptr<const NodeFacts>(), &empty);
}

// The units of a fixed bridge field before its first NUL.
std::size_t field_length(const jabapi::JabChar* field) {
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(jabapi::SHORT_STRING_SIZE) && field[n] != 0) ++n;
  return n;
}

// Both are two-byte code units of the same values (char16_t, or wchar_t on Windows).
bool same_units(const std::u16string& key, const jabapi::JabChar* field, std::size_t n) {
  static_assert(sizeof(jabapi::JabChar) == sizeof(char16_t));
  return key.size() == n && std::memcmp(key.data(), field, n * sizeof(char16_t)) == 0;
}

void assign_units(std::u16string& key, const jabapi::JabChar* field, std::size_t n) {
  key.resize(n);
  for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<char16_t>(field[i]);
}

// The facts of an information read, shared with the nodes this thread made
// before from the same role and states fields: the fields are compared as
// the bridge wrote them, so a combination seen before is neither decoded nor
// split again. The memory is a small table per thread (two entries for each
// of 32 hashes) rather than one for the process: no lock between the pool
// threads that build a snapshot, and no table that grows with every
// combination an application ever reports; a set of facts lives as long as a
// node (or the table) holds it.
std::shared_ptr<const NodeFacts> shared_facts(const jabapi::AccessibleContextInfo& info) {
  struct Recent {
    std::u16string role, states, states_en_us;
    std::shared_ptr<const NodeFacts> facts;
  };
  constexpr std::size_t kSets = 32;
  thread_local std::array<std::array<Recent, 2>, kSets> recent;
  thread_local std::array<std::uint8_t, kSets> replace_next{};
  thread_local const Recent* last = nullptr;  // what the last node read: most often the next one's too
  const std::size_t role_units = field_length(info.role);
  const std::size_t states_units = field_length(info.states);
  const std::size_t states_en_us_units = field_length(info.states_en_US);
  auto matches = [&](const Recent& entry) {
    return entry.facts && same_units(entry.states, info.states, states_units) &&
           same_units(entry.role, info.role, role_units) &&
           same_units(entry.states_en_us, info.states_en_US, states_en_us_units);
  };
  if (last != nullptr && matches(*last)) return last->facts;
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](const jabapi::JabChar* field, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<std::uint16_t>(field[i])) * 16777619u;
    hash = (hash ^ 0x10000u) * 16777619u;  // where one field ends
  };
  mix(info.role, role_units);
  mix(info.states, states_units);
  mix(info.states_en_US, states_en_us_units);
  const std::size_t set = (hash ^ (hash >> 15)) & (kSets - 1);
  for (const Recent& entry : recent[set]) {
    if (matches(entry)) {
      last = &entry;
      return entry.facts;
    }
  }
  auto facts = std::make_shared<NodeFacts>();
  facts->role = normalise_name(decode_fixed_utf16(info.role, jabapi::SHORT_STRING_SIZE));
  facts->states = split_states(decode_fixed_utf16(info.states, jabapi::SHORT_STRING_SIZE));
  facts->states_en_us = split_states(decode_fixed_utf16(info.states_en_US, jabapi::SHORT_STRING_SIZE));
  facts->states_text = join_with_blank(facts->states);
  facts->states_en_us_text = join_with_blank(facts->states_en_us);
  Recent& entry = recent[set][replace_next[set]];
  replace_next[set] ^= 1;
  assign_units(entry.role, info.role, role_units);
  assign_units(entry.states, info.states, states_units);
  assign_units(entry.states_en_us, info.states_en_US, states_en_us_units);
  entry.facts = facts;
  last = &entry;
  return facts;
}

}  // namespace

struct Node::LazyValues {
  LazySlot<std::string, BridgeFailure> text;
  LazySlot<std::vector<std::string>, BridgeFailure> actions;
  LazySlot<std::string, BridgeFailure> actions_text;
};

Node::Node(JabObject handle, std::int32_t depth, NodeId id, std::optional<NodeId> parent)
    : id_(id), parent_(parent ? *parent : kNoParent), depth_(depth), facts_(no_facts()), handle_(std::move(handle)) {}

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
  facts_ = shared_facts(info);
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
  texts_->set(ScanText::States, slot, facts_->states_text);
  texts_->set(ScanText::StatesEnUs, slot, facts_->states_en_us_text);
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

void Node::reset_text() {
  if (LazyValues* values = lazy_.load(std::memory_order_acquire)) values->text.reset();
}

}  // namespace corvane
