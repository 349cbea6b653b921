// What one accessible element answers and does through the bridge: its
// text, its action names and performing an action by name, its place on the
// screen, its JVM's version texts and whether that JVM answers, finding which
// of many references denotes the same Java object as a given one; and beyond
// that, replacing an editable text, asking for the keyboard focus, changing
// and reading the selection of a container, reading an element's value and
// reading a table through the bridge's table calls.
//
// Every function runs on the calling thread and calls the bridge of the
// element's runtime (JabObject::runtime) without a lock; any number of
// threads may call them at once. None takes ownership of the references it is
// given; every reference the bridge hands out during a call is owned by a
// JabObject at once, so it is released exactly once on every path, failures
// included. A refused bridge call is JabCallFailed with the entry point's
// name. The reads of optional data come in two forms: read_text and
// read_action_names say why they failed, fetch_text and fetch_action_names
// give the empty result instead. Once the runtime has stopped its bridge the
// calls answer their defaults, so these give empty results or their
// JabCallFailed errors.
#ifndef CORVANE_WRAPPER_ACCESS_ELEMENT_CALLS_H_
#define CORVANE_WRAPPER_ACCESS_ELEMENT_CALLS_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/jab_api.h"
#include "wrapper/access/jab_error.h"
#include "wrapper/access/jab_object.h"

namespace corvane {

class JabRuntime;

// The element's whole text, read in chunks of at most 4096 code units, or
// JabCallFailed "GetAccessibleTextInfo", or "GetAccessibleTextRange" with the
// chunk that failed (a text read in part is no text). fetch_text: "" on any
// failure.
std::expected<std::string, JabError> read_text(const JabObject& element);
std::string fetch_text(const JabObject& element);

// The element's action names (at most 256), normalised, in the bridge's
// order, or JabCallFailed "getAccessibleActions". fetch_action_names: {} on
// failure.
std::expected<std::vector<std::string>, JabError> read_action_names(const JabObject& element);
std::vector<std::string> fetch_action_names(const JabObject& element);

// The bridge's AccessibleActions record, or JabCallFailed
// "getAccessibleActions".
std::expected<std::unique_ptr<jabapi::AccessibleActions>, JabError> get_actions(const JabObject& element);

// Performs the first action whose normalised name equals the normalised
// `action`. ActionNotFound lists the available (undecorated) names;
// JabCallFailed "doAccessibleActions" carries the failure index.
std::expected<void, JabError> do_action(const JabObject& element, std::string_view action);

// The bridge's information of the element (a fresh getAccessibleContextInfo),
// or JabCallFailed "getAccessibleContextInfo".
std::expected<std::unique_ptr<jabapi::AccessibleContextInfo>, JabError> read_context_info(const JabObject& element);

// The element's accessible parent (getAccessibleParentFromContext), owned;
// the reference 0 when it has none or the bridge does not say.
JabObject parent_of(const JabObject& element);

// The deepest element at the screen point inside `root` (getAccessibleContextAt),
// owned; nullopt when there is none or the bridge does not say.
std::optional<JabObject> element_at(const JabObject& root, std::int32_t x, std::int32_t y);

// Where an element is on the screen now, as the bridge reports it, and
// whether it carries the (normalised, en_US) states "showing" and "enabled".
struct ScreenBounds {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool showing = false;
  bool enabled = false;
};
// Read live from the bridge (not from a snapshot); JabCallFailed
// "GetAccessibleContextInfo" on failure.
std::expected<ScreenBounds, JabError> fetch_screen_bounds(const JabObject& element);

// Whether the bounds are a place on the screen: the bridge answers -1 for a
// coordinate it does not know, and a rectangle without area is no place.
bool has_screen_place(const ScreenBounds& bounds);

struct VersionTexts {
  std::string vm_version, bridge_java_class_version, bridge_java_dll_version, bridge_win_dll_version;
};
// The four version texts of the element's JVM, or JabCallFailed
// "GetVersionInfo".
std::expected<VersionTexts, JabError> version_info(const JabObject& element);

// Whether getVersionInfo succeeded. The Windows bridge defines the entry
// point as returning nothing, so its BOOL is whatever the register held: a
// filled record (a non-empty VMversion) is the success signal there. Our
// Linux bridge and the fake return a real BOOL, which is trusted.
bool version_info_succeeded(jabapi::BOOL returned, const jabapi::AccessBridgeVersionInfo& info);

// Whether a JVM answers calls. Asked after a call to it failed, it tells a
// failure of the element (it vanished between two calls in a live
// application, which is normal) from a failure of the JVM itself.
enum class VmAnswer {
  Answering,
  NotAnswering,  // a call timed out and nothing has been heard since (stopped or stuck)
  Gone,          // it ended, or its connection did: its references are void
};
// The bridge's own record where it keeps one (Bridge::CorvaneVmState,
// which never waits); otherwise one getVersionInfo call: Answering when it
// succeeds, else Gone (without that record a JVM that does not answer cannot
// be told from one that has ended). Of the element's JVM, or of the JVM
// `vm_id` of the runtime's bridge.
VmAnswer vm_answer(const JabObject& element);
VmAnswer vm_answer(const JabRuntime& runtime, std::int32_t vm_id);

// A bridge call that failed, and what its JVM's state was right after it.
struct BridgeFailure {
  JabError error;
  VmAnswer answer;
};
// The failure of a call to the element that has just failed with `error`, its
// answer asked at once (vm_answer): call it on the thread that made the
// failed call, before that thread calls the bridge again, since the bridge's
// record of why a call failed is kept per thread.
BridgeFailure bridge_failure(const JabObject& element, JabError error);

// The payload of a pair whose reference isSameObject the target; nullopt when
// none is. A bridge with corvaneSameObjects is asked in batches (a few round
// trips for a whole snapshot); otherwise, or for what a refused batch left,
// pair by pair in parallel on the oneTBB pool with a shared stop flag.
// With several matches, which one is returned is not defined.
std::optional<std::uint64_t> find_same_object(const JabRuntime& runtime, std::int32_t vm_id, std::int64_t target,
                                              std::span<const std::pair<std::int64_t, std::uint64_t>> pairs);

// ---- Changing an element, selections, values and tables ----

// The accessibleInterfaces bits of the element (a fresh
// getAccessibleContextInfo), or JabCallFailed "getAccessibleContextInfo".
std::expected<std::int32_t, JabError> interfaces_of(const JabObject& element);

// setTextContents with the UTF-8 text as UTF-16.
std::expected<void, JabError> set_text_contents(const JabObject& element, std::string_view text);

// requestFocus.
std::expected<void, JabError> request_focus(const JabObject& element);

enum class SelectionEdit { kReplace, kAdd, kRemove };

// Changes whether child `index` of `container` is selected (replace clears
// the selection first). The selection calls answer nothing, so the child's
// state is read back: when it is not what was asked, JabCallFailed names the
// call that did not take effect.
std::expected<void, JabError> change_selection(const JabObject& container, std::int32_t index, SelectionEdit change);

// Clears the container's selection and checks that nothing is left selected.
std::expected<void, JabError> clear_selection(const JabObject& container);

// The number of selected children (getAccessibleSelectionCountFromContext).
std::expected<std::int32_t, JabError> selection_count(const JabObject& container);

// The first `limit` selected children of the container, in the bridge's
// order, each an owned reference.
std::expected<std::vector<JabObject>, JabError> selected_children(const JabObject& container, std::int32_t limit);

struct ValueTexts {
  std::string current, minimum, maximum;
};
// The current, minimum and maximum value texts.
std::expected<ValueTexts, JabError> read_value(const JabObject& element);

struct TableCellText {
  std::string text;  // the cell's accessible name
  bool selected = false;
};
struct TableContents {
  std::int32_t row_count = 0;
  std::int32_t column_count = 0;
  std::string caption, summary;
  std::vector<std::string> column_headers;  // column_count entries ("" where a column has none)
  std::int32_t first_row = 0;
  std::vector<std::vector<TableCellText>> rows;  // rows first_row, first_row + 1, ...
};

// Why a table page was not read.
struct TableRangeError {
  std::string message;
};

// The most rows one read returns.
inline constexpr std::int32_t kMaxTableRowsPerRead = 1000;

// The TableRangeError of a page request that no table could answer: a
// negative first_row or row_count, or a row_count above the limit.
std::optional<TableRangeError> check_table_page(std::int32_t first_row, std::int32_t row_count);

// The read of a table page ended because `stopped` asked it to.
struct TableReadStopped {};

// Reads the table's counts, caption, summary and column headers, and the
// rows first_row .. first_row + row_count - 1 (clipped to the table;
// row_count 0: up to kMaxTableRowsPerRead rows). A negative argument, a
// row_count above kMaxTableRowsPerRead and a first_row past the table's end
// are TableRangeErrors, found before any cell is read. `stopped`, when given,
// is asked before each row (a page of a wide table is many bridge calls); true
// ends the read with TableReadStopped.
std::expected<TableContents, std::variant<JabError, TableRangeError, TableReadStopped>> read_table(
    const JabObject& element, std::int32_t first_row, std::int32_t row_count,
    const std::function<bool()>& stopped = {});

// The table's number of columns, as read_table counts them (the references
// in the bridge's answer are released before this returns).
std::expected<std::int32_t, JabError> table_column_count(const JabObject& element);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_ACCESS_ELEMENT_CALLS_H_
