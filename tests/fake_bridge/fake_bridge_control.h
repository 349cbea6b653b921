// Control API of the fake Java Access Bridge, a shared library (CMake target
// `fake_bridge`) that exports the bridge's 96 entry points and the corvane*
// window exports over an in-memory model. Tests link the `fake_bridge`
// target to reach this API and load the very same file through the real
// loader (initializeAccessBridgeFrom / JabRuntime::start with
// $<TARGET_FILE:fake_bridge>); the dynamic loader then returns the instance
// already mapped, so the test and the loader see one model.
//
// The model:
//  - elements, addressed by ElementId (their index; never reused), with every
//    AccessibleContextInfo field, a text, a list of action names and a list
//    of children. `children_count` may differ from the real children list
//    (e.g. -1); `char_count` may differ from the text's length;
//    `index_in_parent` defaults to the position in the parent's list.
//  - windows: handle, UTF-16 title (any units, unpaired surrogates too),
//    is-Java flag, live flag, root element, vm id. Enumerated in the order
//    they were added.
//  - references: every reference the fake hands out (contexts from
//    getAccessibleContextFromHWND and getAccessibleChildFromContext, event
//    objects and sources of fired events, references made with
//    `reference_to`) is a fresh non-zero value, never reused. It stays live
//    until releaseJavaObject frees it. Releasing a value that is not live
//    (unknown, already released, or with another vm id) is counted in
//    `bad_releases`, so double releases are detectable. isSameObject compares
//    the elements behind two live references.
//  - a call log: one entry per call of an entry point or window export, with
//    the entry point's name and a short argument summary (formats below).
//  - failure injection per entry point: fail every call, or only the Nth
//    call from now. A failing call answers the failure value of its kind
//    (FALSE, 0 or -1) and changes nothing.
//  - a Java VM that stops answering, now or after N calls: the export
//    corvaneVmState says so and every call that can fail fails.
//  - element control: setTextContents replaces the text of an element with
//    accessible_text (and, like Swing, fires the text event when a handler
//    is registered); requestFocus records the focused element (which
//    getAccessibleContextWithFocus answers); getAccessibleContextAt answers
//    the deepest element whose bounds hold the point; the selection
//    calls act on the indexes in `selected_children` (a `single_selection`
//    container keeps at most one; a selected child's context info adds the
//    state "selected"); the value calls answer `value`; the table
//    calls answer `table` (cells and the column-header "table" are
//    references of their own, each live until released; a cell's context
//    info names it with the cell's text).
//  - corvaneGetSubtree, made of the per-node entry points: it logs itself,
//    then one getAccessibleChildFromContext and one getAccessibleContextInfo
//    entry per child it reads (their failure rules apply: a failed child is
//    reported as 0, a failed information read as none); a failure rule on
//    corvaneGetSubtree fails the whole request, reporting nothing.
//  - corvaneSameObjects answers each pair as isSameObject does, in one call
//    (logged "vm=V count=N", failing by its own rules).
//  - window control: corvaneCloseWindow marks a live Java window not live
//    and records it; corvanePostKeys records the strokes per window, and
//    corvanePostClick the click.
//  - event firing through the handlers the runtime registered; each fired
//    event carries fresh references (event, source, children) that the
//    receiver owns. Handlers are called without the fake's lock held.
//
// Argument summaries in the call log (other entry points log "vm=V obj=R"
// or a similar key=value list):
//   getAccessibleTextRange  "start=S end=E len=L"
//   getAccessibleTextInfo   "obj=R x=X y=Y"
//   isJavaWindow, corvaneIsWindow, getAccessibleContextFromHWND,
//   corvaneGetWindowTextLength, corvaneGetWindowText  "hwnd=H"
//   set...FP                "handler" or "null"
//
// Every function is thread-safe (one mutex guards the model); the entry
// points may be called from many threads at once.
#ifndef CORVANE_TESTS_FAKE_BRIDGE_FAKE_BRIDGE_CONTROL_H_
#define CORVANE_TESTS_FAKE_BRIDGE_FAKE_BRIDGE_CONTROL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/jab_api.h"

#if defined(_WIN32)
// Windows DLLs export every symbol of the fake (see CMakeLists.txt).
#define FAKE_BRIDGE_API
#else
#define FAKE_BRIDGE_API __attribute__((visibility("default")))
#endif

namespace fake_bridge {

using ElementId = std::uint32_t;

inline constexpr std::int32_t kDefaultVmId = 1;

struct ValueModel {
  std::u16string current{}, minimum{}, maximum{};
};

struct TableModel {
  std::int32_t rows = 0, columns = 0;
  std::vector<std::u16string> cells{};           // row-major, rows * columns
  std::vector<bool> selected{};                  // row-major; missing entries are not selected
  std::vector<std::u16string> column_headers{};  // empty: the table has no column header
  std::optional<ElementId> caption{}, summary{};
};

struct Element {
  std::u16string name{}, description{}, role{}, role_en_US{}, states{}, states_en_US{};
  std::optional<std::int32_t> index_in_parent{};  // default: position in the parent's children, or -1
  std::optional<std::int32_t> children_count{};   // default: children.size()
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool accessible_component = true, accessible_action = false, accessible_selection = false, accessible_text = false;
  std::int32_t accessible_interfaces = 0;
  std::u16string text{};
  std::optional<std::int32_t> char_count{};     // default: text.size()
  std::vector<std::u16string> actions{};        // names as the bridge reports them
  std::optional<std::int32_t> actions_count{};  // default: actions.size()
  std::vector<ElementId> children{};
  std::vector<std::int32_t> selected_children{};  // indexes, kept sorted
  bool single_selection = false;
  std::optional<ValueModel> value{};
  std::optional<TableModel> table{};
  // Filled by the fake: the parent (set by add_child) and the actions
  // performed through doAccessibleActions, in order.
  std::optional<ElementId> parent{};
  std::vector<std::u16string> performed_actions{};
  // False: requestFocus answers success but the focus stays where it was, as
  // for a component that is not showing.
  bool takes_focus = true;
};

struct Window {
  std::uint64_t hwnd = 0;
  std::u16string title{};
  bool is_java = true;
  bool live = true;
  ElementId root = 0;
  std::int32_t vm_id = kDefaultVmId;
};

struct VersionStrings {
  std::u16string vm_version{}, bridge_java_class_version{}, bridge_java_dll_version{}, bridge_win_dll_version{};
};

struct Call {
  std::string entry;      // entry point or window export name
  std::string arguments;  // summary, see above
};

// The references a fired event handed to the handler; all zero when no
// handler was registered (nothing was handed out then).
struct FiredEvent {
  bool delivered = false;
  std::int64_t event = 0, source = 0, old_child = 0, new_child = 0;
};

// Clears the model, the call log, the failure rules, the references and the
// counters. Registered handlers are kept (they belong to whoever loaded the
// bridge).
FAKE_BRIDGE_API void reset();

// ---- Elements ----
FAKE_BRIDGE_API ElementId add_element(Element element);
// Appends `child` to `parent`'s children (or inserts it at `position`).
FAKE_BRIDGE_API void add_child(ElementId parent, ElementId child, std::optional<std::size_t> position = {});
FAKE_BRIDGE_API void remove_child(ElementId parent, ElementId child);
FAKE_BRIDGE_API void set_name(ElementId element, std::u16string name);
FAKE_BRIDGE_API void set_text(ElementId element, std::u16string text);
// Runs `change` on the element under the fake's lock.
FAKE_BRIDGE_API void update_element(ElementId element, const std::function<void(Element&)>& change);
FAKE_BRIDGE_API Element element(ElementId element);
FAKE_BRIDGE_API std::size_t element_count();

// A fresh live reference to `element`, as the bridge would hand out.
FAKE_BRIDGE_API std::int64_t reference_to(ElementId element, std::int32_t vm_id = kDefaultVmId);
// The element behind a live reference, if any.
FAKE_BRIDGE_API std::optional<ElementId> element_of(std::int64_t reference);

// ---- Windows ----
FAKE_BRIDGE_API void add_window(Window window);
FAKE_BRIDGE_API void set_window_live(std::uint64_t hwnd, bool live);
FAKE_BRIDGE_API void remove_window(std::uint64_t hwnd);

// ---- Versions ----
// Each text is copied into its 256-unit field, cut at 256 units (a text of
// exactly 256 units leaves no NUL).
FAKE_BRIDGE_API void set_version_strings(VersionStrings versions);

// ---- Display ----
// What the export corvaneGetDisplayName answers for every vm (bytes copied as
// they are, cut to the caller's buffer, the whole length returned); nullopt
// (the default, and after reset) answers -1. Not logged.
FAKE_BRIDGE_API void set_display_name(std::optional<std::string> name);

// ---- Call log ----
FAKE_BRIDGE_API std::vector<Call> calls();
FAKE_BRIDGE_API std::vector<Call> calls_of(std::string_view entry);
FAKE_BRIDGE_API std::size_t call_count(std::string_view entry);
FAKE_BRIDGE_API void clear_calls();
// Logging on by default; benchmarks turn it off.
FAKE_BRIDGE_API void set_call_log_enabled(bool enabled);
// The whole 256-unit name field of the last doAccessibleActions request.
FAKE_BRIDGE_API std::u16string last_action_request();
// Windows_run calls since the last reset.
FAKE_BRIDGE_API int windows_run_calls();

// ---- Failure injection ----
// Returns false for a name that is not an entry point.
FAKE_BRIDGE_API bool fail_always(std::string_view entry);
// Fails only the nth call from now (n >= 1).
FAKE_BRIDGE_API bool fail_nth_call(std::string_view entry, int n);
// Every later call of `entry` waits in the bridge (the rest of the bridge
// answers meanwhile) until release_held_calls or reset; false for a name that
// is not an entry point. wait_for_held_call: whether a call waits there before
// `timeout` passes.
FAKE_BRIDGE_API bool hold_calls(std::string_view entry);
FAKE_BRIDGE_API bool wait_for_held_call(std::chrono::milliseconds timeout);
FAKE_BRIDGE_API void release_held_calls();
// The next call of `entry` throws std::runtime_error out of the entry point
// (a bridge misbehaving as badly as it can; the caller is C++ as well).
FAKE_BRIDGE_API bool throw_on_next_call(std::string_view entry);
FAKE_BRIDGE_API void clear_failures();
// Caps the nodes one corvaneGetSubtree call reads below the caller's own
// limit (0, the default and after reset: no cap), so that walks ask again.
FAKE_BRIDGE_API void set_subtree_node_limit(std::int32_t limit);
// The failure index doAccessibleActions reports when it fails.
FAKE_BRIDGE_API void set_action_failure_index(std::int32_t index);

// ---- A Java VM that does not answer ----
// What the exports corvaneVmState and corvaneWindowVmState (for a window of
// the model; -1 for any other handle) answer for every vm: a jabapi::kCorvaneVm*
// value, or nullopt (the default, and after reset) for -1, a bridge that
// keeps no record (the caller then asks getVersionInfo). While the state is
// kCorvaneVmNotAnswering or kCorvaneVmGone, every call that can fail fails
// (and is logged); releaseJavaObject, the handler setters and the window
// exports other than corvaneCloseWindow, corvanePostKeys and corvanePostClick
// keep working.
FAKE_BRIDGE_API void set_vm_state(std::optional<std::int32_t> state);
// The state becomes `state` once n more calls that can fail have been made
// (n >= 1): the nth still succeeds, the next one fails. Not logged.
FAKE_BRIDGE_API void set_vm_state_after_calls(int n, std::int32_t state);

// ---- Element and window control ----
// The element requestFocus last succeeded on, if any.
FAKE_BRIDGE_API std::optional<ElementId> focused_element();
// Sets (or clears) the element with the keyboard focus, as requestFocus would;
// getAccessibleContextWithFocus answers it when it lies in the asked window.
FAKE_BRIDGE_API void set_focused(std::optional<ElementId> element);
// The windows corvaneCloseWindow closed, in order.
FAKE_BRIDGE_API std::vector<std::uint64_t> closed_windows();
struct PostedKeys {
  std::uint64_t hwnd = 0;
  std::vector<jabapi::CorvaneKeyStroke> strokes{};
};
// Every successful corvanePostKeys call, in order.
FAKE_BRIDGE_API std::vector<PostedKeys> posted_keys();
struct PostedClick {
  std::uint64_t hwnd = 0;
  jabapi::CorvaneMouseClick click{};
};
// Every successful corvanePostClick call, in order.
FAKE_BRIDGE_API std::vector<PostedClick> posted_clicks();

// ---- References ----
FAKE_BRIDGE_API std::size_t live_references();
FAKE_BRIDGE_API std::size_t bad_releases();
FAKE_BRIDGE_API bool is_live(std::int64_t reference);

// ---- Events ----
enum class EventKind {
  kName,
  kDescription,
  kState,
  kText,
  kChild,
  kVisibleData,
  kSelection,
  kActiveDescendant,
  kTableModel,
  kValue,
  kJavaShutdown,
  kFocusGained,
  kMouseClicked,
  kCaret,
  kKeyPressed  // corvaneSetKeyPressedFP's handler
};
FAKE_BRIDGE_API bool has_handler(EventKind kind);
// Text pointers are passed to the handler unchanged (null allowed; the
// buffer need not be NUL-terminated).
FAKE_BRIDGE_API FiredEvent fire_name_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                                            std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_description_change(ElementId source, const char16_t* old_value,
                                                   const char16_t* new_value, std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_state_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                                             std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_text_change(ElementId source, std::int32_t vm_id = kDefaultVmId);
// A child of nullopt is passed as reference 0.
FAKE_BRIDGE_API FiredEvent fire_child_change(ElementId source, std::optional<ElementId> old_child,
                                             std::optional<ElementId> new_child, std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_visible_data_change(ElementId source, std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_selection_change(ElementId source, std::int32_t vm_id = kDefaultVmId);
// The old and new descendant are handed out as fresh references (0 for
// nullopt), reported in FiredEvent::old_child and new_child.
FAKE_BRIDGE_API FiredEvent fire_active_descendant_change(ElementId source, std::optional<ElementId> old_descendant,
                                                         std::optional<ElementId> new_descendant,
                                                         std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_table_model_change(ElementId source, const char16_t* old_value,
                                                   const char16_t* new_value, std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_value_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                                             std::int32_t vm_id = kDefaultVmId);
// The user's input: `source` gained the focus, was clicked, or its caret moved.
FAKE_BRIDGE_API FiredEvent fire_focus_gained(ElementId source, std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_mouse_clicked(ElementId source, std::int32_t vm_id = kDefaultVmId);
FAKE_BRIDGE_API FiredEvent fire_caret_change(ElementId source, std::int32_t old_position, std::int32_t new_position,
                                             std::int32_t vm_id = kDefaultVmId);
// The user pressed a key (a Windows virtual-key code and kCorvane* modifier
// bits) while `source` had the focus, as corvaneSetKeyPressedFP reports it.
FAKE_BRIDGE_API FiredEvent fire_key_pressed(ElementId source, std::int32_t virtual_key, std::int32_t modifiers = 0,
                                            std::int32_t vm_id = kDefaultVmId);
// Calls the Java-shutdown handler for `vm_id`; false when none is registered.
FAKE_BRIDGE_API bool fire_java_shutdown(std::int32_t vm_id = kDefaultVmId);
// Closes a window as Swing does when one is disposed: the window is no
// longer live (IsJavaWindow answers FALSE), its root loses the states
// showing and visible, and a state change (old "visible", new "") is fired
// on the root. Aborts for an unknown window.
FAKE_BRIDGE_API FiredEvent close_window(std::uint64_t hwnd);
// Closes a window as close_window does, but tells it (fires the state change)
// only while a reference to its root is live, as the Linux bridge's agent
// listens to a window only through a context it handed out; nothing is
// delivered otherwise.
FAKE_BRIDGE_API FiredEvent close_window_told_to_holders(std::uint64_t hwnd);

}  // namespace fake_bridge

// C-linkage probe for tests that load a second fake library by path (its
// state is separate from the linked one): the Windows_run calls it saw.
extern "C" FAKE_BRIDGE_API int fakeBridgeWindowsRunCalls();

#endif  // CORVANE_TESTS_FAKE_BRIDGE_FAKE_BRIDGE_CONTROL_H_
