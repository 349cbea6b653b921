/*
 * Turns questions and changes about one accessible element into bridge calls, and the answers into
 * plain values or a JabError that names the refused call. The runtime, the VM id and the object
 * reference come from the element, and fixed UTF-16 fields of the bridge's records are decoded to
 * strings before they leave. References that come back from the bridge go straight into
 * JabObjects, which own them, so early returns need no release code. Where a change gives no
 * result, as with selections, the state is read back to learn whether it worked. Nothing is cached
 * here, so each call sees the element as it is at that moment.
 */
#include "wrapper/access/element_calls.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "wrapper/access/bridge.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/util/parallel.h"
#include "wrapper/util/text.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

// The reference is borrowed from the runtime, so it may be used only while the element, or another
// owner, keeps that runtime alive.
Bridge& bridge_of(const JabObject& element) { return element.runtime()->bridge(); }

// Declared ahead because version_info and vm_answer use these two before their definitions. The
// unnamed namespaces of one source file are the same namespace, so the later definitions match.
std::expected<VersionTexts, JabError> version_texts(Bridge& bridge, std::int32_t vm_id);
VmAnswer vm_answer_of(Bridge& bridge, std::int32_t vm_id);

}  // namespace

namespace {

// Text is read in chunks of at most this many code units per bridge call.
constexpr std::int32_t kTextChunk = 4096;
// The most UTF-16 units of one element's text that are read.
constexpr std::int32_t kMaxTextUnits = 16 * 1024 * 1024;

// The capacity counts UTF-16 units, not bytes.
std::string decode_field(const jabapi::JabChar* field, std::size_t capacity) {
  return decode_fixed_utf16(field, capacity);
}

// The number of action entries to look at: actionsCount, clamped to 0..256.
std::size_t listed_actions(const jabapi::AccessibleActions& actions) {
  // Negative counts have to go before the cast: -1 as a size_t would be huge and the clamp below
  // would turn it into 256. So -1 gives 0 and 300 gives 256.
  if (actions.actionsCount <= 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(actions.actionsCount), jabapi::MAX_ACTION_INFO);
}

}  // namespace

// Asks for the length, fetches the text chunk by chunk and decodes it once at the end. An element
// with empty text is a success with an empty string; only a refused call is an error.
std::expected<std::string, JabError> read_text(const JabObject& element) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  jabapi::AccessibleTextInfo info{};
  if (!bridge.GetAccessibleTextInfo(vm_id, context, &info, 0, 0)) {
    return std::unexpected(JabError(JabCallFailed{"GetAccessibleTextInfo", std::nullopt}));
  }
  // A bridge's count is not trusted with memory: the text read is bounded, and so is what is
  // reserved for it before anything has come.
  const std::int32_t total = std::min(info.charCount, kMaxTextUnits);
  // A negative count ends here too, before it could reach the casts to size_t below.
  if (total <= 0) return std::string();

  std::u16string units;
  // At most 2^20 units (2 MiB) are reserved up front; a longer text makes the string grow as its
  // chunks arrive.
  units.reserve(std::min<std::size_t>(static_cast<std::size_t>(total), 1u << 20));
  std::vector<jabapi::JabChar> buffer;
  for (std::int32_t start = 0; start < total;) {
    // For 10000 units the loop asks for 0 to 4095, 4096 to 8191 and 8192 to 9999, with counts of
    // 4096, 4096 and 1808.
    const std::int32_t count = std::min(total - start, kTextChunk);
    const std::int32_t end = start + count - 1;  // inclusive
    // One unit more than asked for leaves room for a terminator, and refilling with zeros removes
    // what the previous chunk left behind. The length goes to the bridge as a 16-bit number: 4097
    // fits, but a kTextChunk above 32766 would not.
    buffer.assign(static_cast<std::size_t>(count) + 1, 0);
    if (!bridge.GetAccessibleTextRange(vm_id, context, start, end, buffer.data(),
                                       static_cast<std::int16_t>(count + 1))) {
      // A partial text would look whole: the read fails as a whole.
      return std::unexpected(JabError(
          JabCallFailed{"GetAccessibleTextRange", "start=" + std::to_string(start) + " end=" + std::to_string(end) +
                                                      " of " + std::to_string(total) + " units"}));
    }
    // A chunk that comes back shorter than asked for contributes only the units before its first
    // zero.
    std::size_t kept = 0;
    while (kept < static_cast<std::size_t>(count) && buffer[kept] != 0) ++kept;
    for (std::size_t i = 0; i < kept; ++i) units.push_back(static_cast<char16_t>(buffer[i]));
    // The next chunk starts `count` units on, whatever this one kept.
    start += count;
  }
  // Decoding waits until all chunks are joined because a surrogate pair may straddle two of them,
  // for example at units 4095 and 4096; decoded separately, each half would be invalid.
  return decode_utf16(units);
}

// A failed read and an empty text look the same here; a caller that has to tell them apart uses
// read_text.
std::string fetch_text(const JabObject& element) { return read_text(element).value_or(std::string()); }

// The record lives on the heap because it is large: 256 names of 256 two-byte units are 128 KiB, a
// lot for a stack frame.
std::expected<std::unique_ptr<jabapi::AccessibleActions>, JabError> get_actions(const JabObject& element) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  auto actions = std::make_unique<jabapi::AccessibleActions>();
  std::memset(actions.get(), 0, sizeof *actions);
  if (!bridge.GetAccessibleActions(vm_id, context, actions.get())) {
    return std::unexpected(JabError(JabCallFailed{"getAccessibleActions", std::nullopt}));
  }
  return actions;
}

// The names come back normalised, in the bridge's order, which is the form do_action compares in.
// An element without actions gives an empty list, not an error.
std::expected<std::vector<std::string>, JabError> read_action_names(const JabObject& element) {
  auto actions = get_actions(element);
  if (!actions) return std::unexpected(std::move(actions.error()));
  const std::size_t count = listed_actions(**actions);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(normalise(decode_field((*actions)->actionInfo[i].name, jabapi::SHORT_STRING_SIZE)));
  }
  return names;
}

std::vector<std::string> fetch_action_names(const JabObject& element) {
  return read_action_names(element).value_or(std::vector<std::string>());
}

// Reads the actions afresh, picks the entry whose normalised name equals the normalised request
// and sends that entry back to the bridge. A name that is not in the list is reported as
// ActionNotFound without any attempt to act.
std::expected<void, JabError> do_action(const JabObject& element, std::string_view action) {
  const std::string requested = normalise(action);
  auto actions = get_actions(element);
  if (!actions) return std::unexpected(std::move(actions.error()));
  const jabapi::AccessibleActions& record = **actions;
  const std::size_t count = listed_actions(record);

  std::vector<std::string> available;
  available.reserve(count);
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = decode_field(record.actionInfo[i].name, jabapi::SHORT_STRING_SIZE);
    // When two entries have the same normalised name the first one wins. The loop still runs to
    // the end, since the error for a missing action lists all the names, in the bridge's own
    // spelling.
    if (!chosen && normalise(name) == requested) chosen = i;
    available.push_back(std::move(name));
  }
  if (!chosen) return std::unexpected(JabError(ActionNotFound{requested, std::move(available)}));

  // The bridge gets the entry exactly as it reported it, all 256 units.
  jabapi::AccessibleActionsToDo to_do;
  std::memset(&to_do, 0, sizeof to_do);
  to_do.actionsCount = 1;
  to_do.actions[0] = record.actionInfo[*chosen];
  // The index is meaningful only when the call fails, and goes into the error text then; it stays
  // 0 if the bridge writes nothing.
  jabapi::jint failure = 0;
  if (!bridge_of(element).DoAccessibleActions(element.vm_id(), element.object(), &to_do, &failure)) {
    return std::unexpected(
        JabError(JabCallFailed{"doAccessibleActions", "action=" + quoted_form(requested) +
                                                          " action, failure index=" + std::to_string(failure)}));
  }
  return {};
}

// The record must be zeroed before the bridge call, as version_texts does: where only the filled
// record counts, leftover bytes in VMversion would pass for a success.
bool version_info_succeeded(jabapi::BOOL returned, const jabapi::AccessBridgeVersionInfo& info) {
  // The Windows bridge's getVersionInfo returns nothing: its BOOL is
  // register garbage, so a filled record is the only success signal.
  if constexpr (platform::kWindowsBridge) {
    return info.VMversion[0] != 0;
  } else {
    return returned != 0;
  }
}

// The caller owns the record. make_unique zeroes it, so fields the bridge leaves alone read as 0
// or as empty text.
std::expected<std::unique_ptr<jabapi::AccessibleContextInfo>, JabError> read_context_info(const JabObject& element) {
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  if (!bridge_of(element).GetAccessibleContextInfo(element.vm_id(), element.object(), info.get())) {
    return std::unexpected(JabError(JabCallFailed{"getAccessibleContextInfo", std::nullopt}));
  }
  return info;
}

// The result wraps whatever reference the bridge answers, 0 included. Code that walks upwards has
// to test object() for 0 to know when to stop.
JabObject parent_of(const JabObject& element) {
  return JabObject(element.runtime(), element.vm_id(),
                   bridge_of(element).GetAccessibleParentFromContext(element.vm_id(), element.object()));
}

// A refused call and a success that carries no reference both mean that nothing was found, so the
// result never holds a 0 reference.
std::optional<JabObject> element_at(const JabObject& root, std::int32_t x, std::int32_t y) {
  jabapi::JOBJECT64 found = 0;
  if (!bridge_of(root).GetAccessibleContextAt(root.vm_id(), root.object(), x, y, &found) || found == 0) {
    return std::nullopt;
  }
  return JabObject(root.runtime(), root.vm_id(), found);
}

std::expected<ScreenBounds, JabError> fetch_screen_bounds(const JabObject& element) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  jabapi::AccessibleContextInfo info{};
  if (!bridge.GetAccessibleContextInfo(vm_id, context, &info)) {
    return std::unexpected(JabError(JabCallFailed{"GetAccessibleContextInfo", std::nullopt}));
  }
  ScreenBounds bounds{info.x, info.y, info.width, info.height, false, false};
  // The en_US states are used because the comparisons below are with English words; the result
  // does not depend on the application's language.
  const std::string states = decode_field(info.states_en_US, jabapi::SHORT_STRING_SIZE);
  std::size_t start = 0;
  // With "enabled,showing" the first comma is at 7 and the next start is 8; then no comma is
  // found, the end 15 takes its place and start becomes 16, which stops the loop. An empty list
  // makes one pass with an empty state. Whole entries are compared, so a longer state that merely
  // contains one of the words does not count.
  while (start <= states.size()) {
    std::size_t comma = states.find(',', start);
    if (comma == std::string::npos) comma = states.size();
    const std::string state = normalise(std::string_view(states).substr(start, comma - start));
    if (state == "showing") bounds.showing = true;
    if (state == "enabled") bounds.enabled = true;
    start = comma + 1;
  }
  return bounds;
}

// An x or y of -1 stands for "no place". Other negative coordinates do count, because a monitor to
// the left of or above the primary one has them.
bool has_screen_place(const ScreenBounds& bounds) {
  return bounds.x != -1 && bounds.y != -1 && bounds.width > 0 && bounds.height > 0;
}

std::expected<VersionTexts, JabError> version_info(const JabObject& element) {
  return version_texts(bridge_of(element), element.vm_id());
}

VmAnswer vm_answer(const JabObject& element) { return vm_answer_of(bridge_of(element), element.vm_id()); }

VmAnswer vm_answer(const JabRuntime& runtime, std::int32_t vm_id) { return vm_answer_of(runtime.bridge(), vm_id); }

namespace {

std::expected<VersionTexts, JabError> version_texts(Bridge& bridge, std::int32_t vm_id) {
  jabapi::AccessBridgeVersionInfo info;
  std::memset(&info, 0, sizeof info);
  const jabapi::BOOL returned = bridge.GetVersionInfo(vm_id, &info);
  if (!version_info_succeeded(returned, info)) {
    return std::unexpected(JabError(JabCallFailed{"GetVersionInfo", std::nullopt}));
  }
  return VersionTexts{
      decode_field(info.VMversion, jabapi::SHORT_STRING_SIZE),
      decode_field(info.bridgeJavaClassVersion, jabapi::SHORT_STRING_SIZE),
      decode_field(info.bridgeJavaDLLVersion, jabapi::SHORT_STRING_SIZE),
      decode_field(info.bridgeWinDLLVersion, jabapi::SHORT_STRING_SIZE),
  };
}

// Asks for the bridge's own record of the VM first and makes a version call only when that gives
// no usable state. The fallback can tell only Answering from Gone: a failed version call counts as
// Gone, never as NotAnswering.
VmAnswer vm_answer_of(Bridge& bridge, std::int32_t vm_id) {
  switch (bridge.CorvaneVmState(vm_id)) {
    case jabapi::kCorvaneVmAnswering:
      return VmAnswer::Answering;
    case jabapi::kCorvaneVmNotAnswering:
      return VmAnswer::NotAnswering;
    case jabapi::kCorvaneVmGone:
      return VmAnswer::Gone;
    default:
      break;  // no record, or a state this side does not know: find out by a call
  }
  return version_texts(bridge, vm_id) ? VmAnswer::Answering : VmAnswer::Gone;
}

}  // namespace

// The VM is asked after the failure, so the error travels with the state found at that moment.
// This may cost another bridge call, the fallback in vm_answer_of.
BridgeFailure bridge_failure(const JabObject& element, JabError error) {
  const VmAnswer answer = vm_answer(element);
  return BridgeFailure{std::move(error), answer};
}

// Looks for the entry whose reference (first) denotes the same Java object as target and returns
// its payload (second). The bridge has to compare, because two references to one object can be
// different numbers. Batches yield the first match in order, the parallel search whichever match a
// thread claims first, so callers should not rely on which of several matches they get.
std::optional<std::uint64_t> find_same_object(const JabRuntime& runtime, std::int32_t vm_id, std::int64_t target,
                                              std::span<const std::pair<std::int64_t, std::uint64_t>> pairs) {
  Bridge& bridge = runtime.bridge();
  if (pairs.empty()) return std::nullopt;
  // A bridge that answers many questions in one request is asked in batches: the round trips,
  // not the comparisons, are the cost. A batch it refuses is asked pair by pair below.
  std::size_t asked = 0;
  if (bridge.HasCorvaneSameObjects()) {
    std::vector<jabapi::JOBJECT64> objects;
    std::vector<std::uint8_t> same;
    for (; asked < pairs.size();) {
      const std::size_t count =
          std::min(pairs.size() - asked, static_cast<std::size_t>(jabapi::kCorvaneMaxSameObjects));
      objects.clear();
      for (std::size_t i = asked; i < asked + count; ++i) objects.push_back(pairs[i].first);
      // The request compares the two arrays position by position, so the one target is repeated
      // for each object in the batch.
      const std::vector<jabapi::JOBJECT64> targets(count, target);
      same.assign(count, 0);
      if (!bridge.CorvaneSameObjects(vm_id, objects.data(), targets.data(), static_cast<jabapi::jint>(count),
                                     same.data())) {
        // asked still points at the start of the refused batch, so the batches already answered
        // are not asked again.
        break;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (same[i] != 0) return pairs[asked + i].second;
      }
      asked += count;
    }
    if (asked == pairs.size()) return std::nullopt;
    // Only the unanswered pairs remain, and the indexes below count from the first of them.
    pairs = pairs.subspan(asked);
  }
  std::atomic<bool> found{false};
  std::atomic<std::uint64_t> payload{0};
  parallel_for_chunks(pairs.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) {
      // This check only saves work: a thread that sees an old false makes one comparison too many,
      // and the exchange below still lets a single finder through.
      if (found.load(std::memory_order_relaxed)) return;
      if (bridge.IsSameObject(vm_id, pairs[i].first, target)) {
        // The first finder publishes its payload; later finders keep it.
        bool expected = false;
        if (found.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
          // found turns true just before the payload is written, so a worker must not read payload
          // on the strength of found. The reads below come after the parallel loop has ended.
          payload.store(pairs[i].second, std::memory_order_release);
        }
        return;
      }
    }
  });
  if (!found.load(std::memory_order_acquire)) return std::nullopt;
  return payload.load(std::memory_order_acquire);
}

// ---- Changing an element, selections, values and tables ----

namespace {

// Value texts are read into buffers of this many units.
constexpr std::int16_t kValueUnits = jabapi::SHORT_STRING_SIZE;

// The result converts to an expected of whatever value type the caller returns, so functions with
// different results can share it.
std::unexpected<JabError> failed(const char* call, std::optional<std::string> context = std::nullopt) {
  return std::unexpected(JabError(JabCallFailed{call, std::move(context)}));
}

// Takes every reference of a table record into owned objects at once.
struct OwnedTableInfo {
  // Holding all four references here releases them on every way out, including those the caller
  // never looks at.
  JabObject caption, summary, context, table;
  std::int32_t row_count = 0;
  std::int32_t column_count = 0;
};

// Call this once per record, right after the bridge has filled it and before any check that may
// return. A second call would give the same references two owners.
OwnedTableInfo own(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id,
                   const jabapi::AccessibleTableInfo& info) {
  return OwnedTableInfo{JabObject(runtime, vm_id, info.caption),
                        JabObject(runtime, vm_id, info.summary),
                        JabObject(runtime, vm_id, info.accessibleContext),
                        JabObject(runtime, vm_id, info.accessibleTable),
                        info.rowCount,
                        info.columnCount};
}

// The accessible name behind a reference ("" for none or on failure).
std::string name_of(Bridge& bridge, std::int32_t vm_id, std::int64_t context) {
  // No reference means no name, so the bridge is not asked about 0.
  if (context == 0) return {};
  jabapi::AccessibleContextInfo info;
  std::memset(&info, 0, sizeof info);
  if (!bridge.GetAccessibleContextInfo(vm_id, context, &info)) return {};
  return decode_fixed_utf16(info.name, jabapi::MAX_STRING_SIZE);
}

// One cell: its name and selected flag; nullopt when the bridge refused.
std::optional<TableCellText> read_cell(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id,
                                       std::int64_t table, std::int32_t row, std::int32_t column) {
  Bridge& bridge = runtime->bridge();
  jabapi::AccessibleTableCellInfo cell;
  std::memset(&cell, 0, sizeof cell);
  if (!bridge.GetAccessibleTableCellInfo(vm_id, table, row, column, &cell)) return std::nullopt;
  // The cell's reference is held only while its name is read, so a large table does not pile up
  // one open reference per cell. A name that cannot be read leaves an empty text; only the refused
  // cell call gives nullopt.
  JabObject context(runtime, vm_id, cell.accessibleContext);
  return TableCellText{name_of(bridge, vm_id, context.object()), cell.isSelected != 0};
}

// The column headers through the header table, with a column's description
// where the header table has no cell for it.
std::vector<std::string> column_headers(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id,
                                        std::int64_t context, std::int32_t columns) {
  Bridge& bridge = runtime->bridge();
  // columns must not be negative, since the cast would ask for a huge vector; read_table checks
  // this first.
  std::vector<std::string> headers(static_cast<std::size_t>(columns));
  jabapi::AccessibleTableInfo raw;
  std::memset(&raw, 0, sizeof raw);
  std::optional<OwnedTableInfo> header;
  if (bridge.GetAccessibleTableColumnHeader(vm_id, context, &raw)) header = own(runtime, vm_id, raw);
  for (std::int32_t column = 0; column < columns; ++column) {
    std::string& text = headers[static_cast<std::size_t>(column)];
    // Only row 0 of the header table is read. With three columns and a header table of two,
    // columns 0 and 1 come from its cells, while column 2 fails this test and falls through to its
    // description.
    if (header && header->row_count > 0 && column < header->column_count) {
      if (auto cell = read_cell(runtime, vm_id, header->table.object(), 0, column)) text = std::move(cell->text);
    }
    // A header cell that was read but is blank also gets here, so the description fills it as
    // well. If neither has a name, the header stays empty.
    if (text.empty()) {
      JabObject description(runtime, vm_id, bridge.GetAccessibleTableColumnDescription(vm_id, context, column));
      text = name_of(bridge, vm_id, description.object());
    }
  }
  return headers;
}

}  // namespace

// The value is passed on as the bridge gives it; 0 is a successful answer, not a failure.
std::expected<std::int32_t, JabError> interfaces_of(const JabObject& element) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  jabapi::AccessibleContextInfo info;
  std::memset(&info, 0, sizeof info);
  if (!bridge.GetAccessibleContextInfo(vm_id, context, &info)) return failed("getAccessibleContextInfo");
  return info.accessibleInterfaces;
}

std::expected<void, JabError> set_text_contents(const JabObject& element, std::string_view text) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  const std::u16string units = encode_utf16(text);
  std::vector<jabapi::JabChar> buffer(units.begin(), units.end());
  // The bridge receives no length, so this zero is what tells it where the text ends. For an empty
  // text it is the only unit sent.
  buffer.push_back(0);
  if (!bridge.SetTextContents(vm_id, context, buffer.data())) return failed("setTextContents");
  return {};
}

std::expected<void, JabError> request_focus(const JabObject& element) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  if (!bridge.RequestFocus(vm_id, context)) return failed("requestFocus");
  return {};
}

// The calls that change a selection return nothing, so success is judged by asking afterwards
// whether the child is selected. Adding a child that is already selected, or removing one that is
// not, therefore succeeds.
std::expected<void, JabError> change_selection(const JabObject& element, std::int32_t index, SelectionEdit change) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t container = element.object();
  const char* call = "addAccessibleSelectionFromContext";
  switch (change) {
    case SelectionEdit::kReplace:
      // Clearing has to come first: after the add it would remove the new child too.
      bridge.ClearAccessibleSelectionFromContext(vm_id, container);
      bridge.AddAccessibleSelectionFromContext(vm_id, container, index);
      break;
    case SelectionEdit::kAdd:
      bridge.AddAccessibleSelectionFromContext(vm_id, container, index);
      break;
    case SelectionEdit::kRemove:
      call = "removeAccessibleSelectionFromContext";
      bridge.RemoveAccessibleSelectionFromContext(vm_id, container, index);
      break;
  }
  const bool selected = bridge.IsAccessibleChildSelectedFromContext(vm_id, container, index) != 0;
  // Removing expects false, the other two edits expect true. If child 3 is still selected after
  // kRemove, true differs from false and the error says "child 3 is still selected"; if it is
  // unselected after kAdd, the error says "not".
  if (selected != (change != SelectionEdit::kRemove)) {
    return failed(call, "child " + std::to_string(index) + " is " + (selected ? "still" : "not") + " selected");
  }
  return {};
}

std::expected<std::int32_t, JabError> selection_count(const JabObject& element) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t container = element.object();
  const std::int32_t count = bridge.GetAccessibleSelectionCountFromContext(vm_id, container);
  // Zero is a valid count for an empty selection; only a negative one signals failure.
  if (count < 0) return failed("getAccessibleSelectionCountFromContext");
  return count;
}

// The clear call reports nothing, so the count is read again and anything but 0 is an error. A
// container that refuses to be empty ends up there.
std::expected<void, JabError> clear_selection(const JabObject& element) {
  bridge_of(element).ClearAccessibleSelectionFromContext(element.vm_id(), element.object());
  auto left = selection_count(element);
  if (!left) return std::unexpected(std::move(left.error()));
  if (*left != 0) {
    return failed("clearAccessibleSelectionFromContext", std::to_string(*left) + " children still selected");
  }
  return {};
}

std::expected<std::vector<JabObject>, JabError> selected_children(const JabObject& element, std::int32_t limit) {
  const std::shared_ptr<JabRuntime>& runtime = element.runtime();
  Bridge& bridge = runtime->bridge();
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t container = element.object();
  auto count = selection_count(element);
  if (!count) return std::unexpected(std::move(count.error()));
  // With 5 selected and a limit of 3, three are read. A negative limit makes wanted negative: the
  // loop does not run, and the max below keeps the cast from turning it into a huge reservation.
  const std::int32_t wanted = std::min(*count, limit);
  std::vector<JabObject> children;
  children.reserve(static_cast<std::size_t>(std::max(wanted, 0)));
  for (std::int32_t i = 0; i < wanted; ++i) {
    // The index i is a position among the selected children, not the child's index in its parent.
    const std::int64_t child = bridge.GetAccessibleSelectionFromContext(vm_id, container, i);
    // The selection may shrink while it is read: a missing entry ends the list.
    if (child == 0) break;
    children.emplace_back(runtime, vm_id, child);
  }
  return children;
}

// Reads the current, minimum and maximum values in one loop over a table that ties each bridge
// call to its name and its field. The first refusal fails the whole read, so a returned ValueTexts
// holds all three answers.
std::expected<ValueTexts, JabError> read_value(const JabObject& element) {
  Bridge& bridge = bridge_of(element);
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  using Reader = jabapi::BOOL (Bridge::*)(jabapi::VmId, jabapi::JOBJECT64, jabapi::JabChar*, std::int16_t);
  struct Part {
    Reader read;
    const char* call;
    std::string ValueTexts::*field;
  };
  const Part parts[] = {
      {&Bridge::GetCurrentAccessibleValueFromContext, "getCurrentAccessibleValueFromContext", &ValueTexts::current},
      {&Bridge::GetMinimumAccessibleValueFromContext, "getMinimumAccessibleValueFromContext", &ValueTexts::minimum},
      {&Bridge::GetMaximumAccessibleValueFromContext, "getMaximumAccessibleValueFromContext", &ValueTexts::maximum},
  };
  ValueTexts values;
  for (const Part& part : parts) {
    // Declared inside the loop so that it starts zeroed for each part and no text of the previous
    // one can show through.
    jabapi::JabChar buffer[kValueUnits] = {};
    if (!(bridge.*part.read)(vm_id, context, buffer, kValueUnits)) return failed(part.call);
    values.*part.field = decode_fixed_utf16(buffer, static_cast<std::size_t>(kValueUnits));
  }
  return values;
}

// Checks the numbers alone, without a table. A row_count of 0 passes and means "as many as one
// read allows"; whether first_row lies inside the table is for read_table to decide.
std::optional<TableRangeError> check_table_page(std::int32_t first_row, std::int32_t row_count) {
  if (first_row < 0) return TableRangeError{"first_row must not be negative (got " + std::to_string(first_row) + ")"};
  if (row_count < 0) return TableRangeError{"row_count must not be negative (got " + std::to_string(row_count) + ")"};
  if (row_count > kMaxTableRowsPerRead) {
    return TableRangeError{"row_count " + std::to_string(row_count) + " is above the limit of " +
                           std::to_string(kMaxTableRowsPerRead) + " rows per request; read the table in pages"};
  }
  return std::nullopt;
}

// Reads the headers and one page of rows, cell by cell. An empty stopped function means the read
// cannot be interrupted; otherwise it is asked before each row, so a stop waits at most for the
// row being read. Any failure or stop discards the rows already read.
std::expected<TableContents, std::variant<JabError, TableRangeError, TableReadStopped>> read_table(
    const JabObject& element, std::int32_t first_row, std::int32_t row_count, const std::function<bool()>& stopped) {
  const std::shared_ptr<JabRuntime>& runtime = element.runtime();
  Bridge& bridge = runtime->bridge();
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  using Failure = std::variant<JabError, TableRangeError, TableReadStopped>;
  auto range_error = [](std::string message) { return std::unexpected(Failure(TableRangeError{std::move(message)})); };
  // The page is checked before the first bridge call, so a bad request costs no round trip.
  if (auto refused = check_table_page(first_row, row_count)) return range_error(std::move(refused->message));

  jabapi::AccessibleTableInfo raw;
  std::memset(&raw, 0, sizeof raw);
  if (!bridge.GetAccessibleTableInfo(vm_id, context, &raw)) {
    return std::unexpected(Failure(JabError(JabCallFailed{"getAccessibleTableInfo", std::nullopt})));
  }
  const OwnedTableInfo table = own(runtime, vm_id, raw);
  // The references are owned by now, so an unusable answer still releases those it brought.
  if (table.row_count < 0 || table.column_count < 0 || table.table.object() == 0) {
    return std::unexpected(Failure(JabError(JabCallFailed{"getAccessibleTableInfo", "no table in the answer"})));
  }
  // A first_row equal to the row count is allowed and gives an empty page, so a reader that pages
  // forward may ask once more at the end.
  if (first_row > table.row_count) {
    return range_error("first_row " + std::to_string(first_row) + " is past the table's " +
                       std::to_string(table.row_count) + " rows");
  }

  TableContents contents;
  contents.row_count = table.row_count;
  contents.column_count = table.column_count;
  contents.caption = name_of(bridge, vm_id, table.caption.object());
  contents.summary = name_of(bridge, vm_id, table.summary.object());
  contents.column_headers = column_headers(runtime, vm_id, context, table.column_count);
  contents.first_row = first_row;
  const std::int32_t wanted = row_count == 0 ? kMaxTableRowsPerRead : row_count;
  // Comparing with the rows that remain keeps end within the table and free of overflow. In a
  // table of 250 rows, first_row 200 and a wanted of 60 give min(60, 50) = 50, so end is 250.
  const std::int32_t end = first_row + std::min(wanted, table.row_count - first_row);
  contents.rows.reserve(static_cast<std::size_t>(end - first_row));
  for (std::int32_t row = first_row; row < end; ++row) {
    if (stopped && stopped()) return std::unexpected(Failure(TableReadStopped{}));
    std::vector<TableCellText>& cells = contents.rows.emplace_back();
    cells.reserve(static_cast<std::size_t>(table.column_count));
    for (std::int32_t column = 0; column < table.column_count; ++column) {
      auto cell = read_cell(runtime, vm_id, table.table.object(), row, column);
      // A refused cell fails the page rather than leaving a blank, which could not be told from a
      // cell without a name.
      if (!cell) {
        return std::unexpected(Failure(JabError(JabCallFailed{
            "getAccessibleTableCellInfo", "row=" + std::to_string(row) + " column=" + std::to_string(column)})));
      }
      cells.push_back(std::move(*cell));
    }
  }
  return contents;
}

std::expected<std::int32_t, JabError> table_column_count(const JabObject& element) {
  const std::shared_ptr<JabRuntime>& runtime = element.runtime();
  Bridge& bridge = runtime->bridge();
  const std::int32_t vm_id = element.vm_id();
  const std::int64_t context = element.object();
  jabapi::AccessibleTableInfo raw;
  std::memset(&raw, 0, sizeof raw);
  if (!bridge.GetAccessibleTableInfo(vm_id, context, &raw)) {
    return std::unexpected(JabError(JabCallFailed{"getAccessibleTableInfo", std::nullopt}));
  }
  // Only the count is wanted, but the record also brings references; owning them releases them
  // when the function returns.
  const OwnedTableInfo table = own(runtime, vm_id, raw);
  return table.column_count;
}

}  // namespace corvane
