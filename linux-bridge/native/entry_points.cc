// The exported C entry points of libcorvane-bridge.so: the 96 entry points of
// the Java Access Bridge (the ones the server relies on implemented over the
// agent wire, every other one answering the failure value of its kind), the
// window functions the platform layer looks up, corvaneGetDisplayName,
// corvaneVmState, corvaneLiveReferenceCount, corvaneGetSubtree(s),
// corvaneSameObjects and corvaneReleaseJavaObjects.
//
// Every function is thread-safe and never blocks longer than a call time-out:
// a JVM that exits fails the calls naming it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/jab_api.h"
#include "linux-bridge/native/corvane_bridge_exports.h"
#include "linux-bridge/native/vm_registry.h"
#include "linux-bridge/native/wire_protocol.h"
#include "linux-bridge/native/wire_requests.h"

// C linkage keeps the names unmangled, so dlsym finds them as written here. Default visibility
// exports them even when the library is built with hidden symbols.
#define CORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using corvane::linux_bridge::Reply;
using corvane::linux_bridge::VmConnection;
using corvane::linux_bridge::VmRegistry;
using corvane::linux_bridge::wire::FrameWriter;
namespace requests = corvane::linux_bridge::wire::requests;
using corvane::linux_bridge::wire::SelectionChange;
using corvane::linux_bridge::wire::TablePart;
using jabapi::BOOL;
using jabapi::JabChar;
using jabapi::JabHwnd;
using jabapi::jint;
using jabapi::JOBJECT64;
using jabapi::VmId;

// Reported by getVersionInfo as the version of the native side; the other version texts come from
// the agent.
constexpr char16_t kNativeVersion[] = u"libcorvane-bridge 1.1.0 (wire protocol 2)";

// The reply of a successful call, or nullopt (unreachable vm, failure answer).
std::optional<Reply> call(VmId vm_id, FrameWriter request) {
  // The shared pointer is held until the call returns, so the connection object outlives the call
  // even if the registry lets go of it meanwhile.
  std::shared_ptr<VmConnection> connection = VmRegistry::instance().connection(vm_id);
  if (!connection) return std::nullopt;
  std::optional<Reply> reply = connection->call(std::move(request));
  // No reply and a failure reply become the same nullopt here. A caller that needs the body of a
  // failure reply, as doAccessibleActions does, has to use the connection directly.
  if (!reply || !reply->success) return std::nullopt;
  return reply;
}

// A window handle names a JVM (high 32 bits: its pid) and one of its windows
// (low 32 bits: the agent's window id, from 1).
struct WindowName {
  VmId vm_id;
  std::uint32_t window;
};

// Undoes join and refuses values that cannot name a window. 0x4D200000003 gives vm 0x4D2 = 1234
// and window 3; a value with a zero half gives nullopt.
std::optional<WindowName> split(JabHwnd hwnd) {
  std::uint64_t value = jabapi::hwnd_to_u64(hwnd);
  // Kept in 64 bits so that a high half above INT32_MAX is seen and refused below, instead of
  // turning into a negative pid.
  auto vm_id = static_cast<std::int64_t>(value >> 32);
  auto window = static_cast<std::uint32_t>(value);
  if (vm_id <= 0 || vm_id > INT32_MAX || window == 0) return std::nullopt;
  return WindowName{static_cast<VmId>(vm_id), window};
}

JabHwnd join(VmId vm_id, std::uint32_t window) {
  // The pid goes through an unsigned 32-bit type before it is widened, so no sign bits can spread.
  // The shift binds tighter than the OR: vm 1234 and window 3 give 0x4D200000003.
  return jabapi::hwnd_from_u64(static_cast<std::uint64_t>(static_cast<std::uint32_t>(vm_id)) << 32 | window);
}

// Copies a text into a fixed field, cut to leave room for the NUL.
void copy_text(JabChar* field, std::size_t capacity, std::u16string_view text) {
  std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, field);
  field[n] = u'\0';
}

// The inverse of copy_text. The capacity bounds the search, so a field filled to its end without a
// NUL is not read beyond it.
std::u16string field_text(const JabChar* field, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && field[n] != u'\0') ++n;
  return std::u16string(field, n);
}

std::optional<std::u16string> window_title(JabHwnd hwnd) {
  auto name = split(hwnd);
  if (!name) return std::nullopt;
  auto reply = call(name->vm_id, requests::window_title(name->window));
  if (!reply) return std::nullopt;
  auto reader = reply->reader();
  std::u16string title = reader.str_or_empty();
  if (!reader.ok()) return std::nullopt;
  return title;
}

// Reads the results of CONTEXT_INFO into `info`, which is left unchanged
// when they are cut short.
bool read_context_info(corvane::linux_bridge::wire::FrameReader& reader, jabapi::AccessibleContextInfo* info) {
  std::u16string name = reader.str_or_empty();
  std::u16string description = reader.str_or_empty();
  std::u16string role = reader.str_or_empty();
  std::u16string role_en_us = reader.str_or_empty();
  std::u16string states = reader.str_or_empty();
  std::u16string states_en_us = reader.str_or_empty();
  jint index_in_parent = reader.i32();
  jint children_count = reader.i32();
  jint x = reader.i32();
  jint y = reader.i32();
  jint width = reader.i32();
  jint height = reader.i32();
  jint interfaces = reader.i32();
  if (!reader.ok()) return false;
  copy_text(info->name, jabapi::MAX_STRING_SIZE, name);
  copy_text(info->description, jabapi::MAX_STRING_SIZE, description);
  copy_text(info->role, jabapi::SHORT_STRING_SIZE, role);
  copy_text(info->role_en_US, jabapi::SHORT_STRING_SIZE, role_en_us);
  copy_text(info->states, jabapi::SHORT_STRING_SIZE, states);
  copy_text(info->states_en_US, jabapi::SHORT_STRING_SIZE, states_en_us);
  info->indexInParent = index_in_parent;
  info->childrenCount = children_count;
  info->x = x;
  info->y = y;
  info->width = width;
  info->height = height;
  // The agent sends one bit mask. Four of its bits are spread over the separate flags, and the
  // whole mask is kept in accessibleInterfaces for the remaining ones.
  info->accessibleComponent = (interfaces & jabapi::cAccessibleComponentInterface) != 0;
  info->accessibleAction = (interfaces & jabapi::cAccessibleActionInterface) != 0;
  info->accessibleSelection = (interfaces & jabapi::cAccessibleSelectionInterface) != 0;
  info->accessibleText = (interfaces & jabapi::cAccessibleTextInterface) != 0;
  info->accessibleInterfaces = interfaces;
  return true;
}

}  // namespace

// Entry points without a real implementation answer their default: one
// template per entry point, which the exact-signature functions below beat in
// overload resolution.
namespace corvane_entry {

// The parameter pack accepts whatever the export passes. For an entry that returns void,
// Ret(default_value) is a cast to void, which a void function may return.
#define CORVANE_DEFAULT_ENTRY(entry, Wrapper, Ret, params, args, default_value) \
  template <class... Arguments>                                                 \
  Ret entry(Arguments...) {                                                     \
    return Ret(default_value);                                                  \
  }
CORVANE_JAB_ENTRY_POINTS(CORVANE_DEFAULT_ENTRY)
#undef CORVANE_DEFAULT_ENTRY

void setPropertyNameChangeFP(jabapi::PropertyTextChangeFP fp) {
  VmRegistry::instance().events().name_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyDescriptionChangeFP(jabapi::PropertyTextChangeFP fp) {
  VmRegistry::instance().events().description_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyStateChangeFP(jabapi::PropertyTextChangeFP fp) {
  VmRegistry::instance().events().state_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyTextChangeFP(jabapi::EventFP fp) {
  VmRegistry::instance().events().text_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyChildChangeFP(jabapi::PropertyObjectChangeFP fp) {
  VmRegistry::instance().events().child_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyVisibleDataChangeFP(jabapi::EventFP fp) {
  VmRegistry::instance().events().visible_data_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertySelectionChangeFP(jabapi::EventFP fp) {
  VmRegistry::instance().events().selection_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyActiveDescendentChangeFP(jabapi::PropertyObjectChangeFP fp) {
  VmRegistry::instance().events().active_descendant_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyTableModelChangeFP(jabapi::PropertyTextChangeFP fp) {
  VmRegistry::instance().events().table_model_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyValueChangeFP(jabapi::PropertyTextChangeFP fp) {
  VmRegistry::instance().events().value_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

void setFocusGainedFP(jabapi::EventFP fp) {
  VmRegistry::instance().events().focus_gained.store(fp);
  VmRegistry::instance().resubscribe();
}

void setMouseClickedFP(jabapi::EventFP fp) {
  VmRegistry::instance().events().mouse_clicked.store(fp);
  VmRegistry::instance().resubscribe();
}

void setPropertyCaretChangeFP(jabapi::PropertyCaretChangeFP fp) {
  VmRegistry::instance().events().caret_changed.store(fp);
  VmRegistry::instance().resubscribe();
}

// Called with the vm id when the connection to a JVM ends (it exited, was
// killed, or broke the protocol): every reference of that vm is gone.
void setJavaShutdownFP(jabapi::JavaShutdownFP fp) { VmRegistry::instance().events().java_shutdown.store(fp); }

void releaseJavaObject(VmId vmID, JOBJECT64 object) {
  if (object == 0) return;
  if (std::shared_ptr<VmConnection> connection = VmRegistry::instance().existing(vmID)) {
    connection->post(requests::release(object));
  }
}

BOOL getVersionInfo(VmId vmID, jabapi::AccessBridgeVersionInfo* info) {
  if (info == nullptr) return 0;
  auto reply = call(vmID, requests::version());
  if (!reply) return 0;
  auto reader = reply->reader();
  std::u16string vm_version = reader.str_or_empty();
  std::u16string class_version = reader.str_or_empty();
  std::u16string library_version = reader.str_or_empty();
  if (!reader.ok()) return 0;
  copy_text(info->VMversion, jabapi::SHORT_STRING_SIZE, vm_version);
  copy_text(info->bridgeJavaClassVersion, jabapi::SHORT_STRING_SIZE, class_version);
  copy_text(info->bridgeJavaDLLVersion, jabapi::SHORT_STRING_SIZE, library_version);
  copy_text(info->bridgeWinDLLVersion, jabapi::SHORT_STRING_SIZE, kNativeVersion);
  return 1;
}

BOOL isJavaWindow(JabHwnd window) {
  auto name = split(window);
  if (!name) return 0;
  auto reply = call(name->vm_id, requests::is_window(name->window));
  if (!reply) return 0;
  auto reader = reply->reader();
  std::uint8_t showing = reader.u8();
  return reader.ok() && showing != 0 ? 1 : 0;
}

BOOL isSameObject(VmId vmID, JOBJECT64 obj1, JOBJECT64 obj2) {
  auto reply = call(vmID, requests::same_object(obj1, obj2));
  if (!reply) return 0;
  auto reader = reply->reader();
  std::uint8_t same = reader.u8();
  return reader.ok() && same != 0 ? 1 : 0;
}

BOOL getAccessibleContextFromHWND(JabHwnd window, VmId* vmID, JOBJECT64* ac) {
  auto name = split(window);
  if (!name || vmID == nullptr || ac == nullptr) return 0;
  auto reply = call(name->vm_id, requests::window_root(name->window));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 root = reader.i64();
  if (!reader.ok() || root == 0) return 0;
  *vmID = name->vm_id;
  *ac = root;
  return 1;
}

BOOL getAccessibleContextAt(VmId vmID, JOBJECT64 acParent, jint x, jint y, JOBJECT64* ac) {
  if (ac == nullptr) return 0;
  auto reply = call(vmID, requests::context_at(acParent, x, y));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 found = reader.i64();
  if (!reader.ok() || found == 0) return 0;
  *ac = found;
  return 1;
}

BOOL getAccessibleContextWithFocus(JabHwnd window, VmId* vmID, JOBJECT64* ac) {
  auto name = split(window);
  if (!name || vmID == nullptr || ac == nullptr) return 0;
  auto reply = call(name->vm_id, requests::focus_owner(name->window));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 focus = reader.i64();
  if (!reader.ok() || focus == 0) return 0;
  *vmID = name->vm_id;
  *ac = focus;
  return 1;
}

JabHwnd getHWNDFromAccessibleContext(VmId vmID, JOBJECT64 ac) {
  auto reply = call(vmID, requests::window_of_context(ac));
  if (!reply) return nullptr;
  auto reader = reply->reader();
  std::uint32_t window = reader.u32();
  if (!reader.ok() || window == 0) return nullptr;
  return join(vmID, window);
}

BOOL getAccessibleContextInfo(VmId vmID, JOBJECT64 ac, jabapi::AccessibleContextInfo* info) {
  if (info == nullptr) return 0;
  auto reply = call(vmID, requests::context_info(ac));
  if (!reply) return 0;
  auto reader = reply->reader();
  return read_context_info(reader, info) ? 1 : 0;
}

JOBJECT64 getAccessibleParentFromContext(VmId vmID, JOBJECT64 ac) {
  auto reply = call(vmID, requests::parent(ac));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 parent = reader.i64();
  return reader.ok() ? parent : 0;
}

JOBJECT64 getAccessibleChildFromContext(VmId vmID, JOBJECT64 ac, jint index) {
  auto reply = call(vmID, requests::child(ac, index));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 child = reader.i64();
  return reader.ok() ? child : 0;
}

BOOL getAccessibleTextInfo(VmId vmID, JOBJECT64 at, jabapi::AccessibleTextInfo* textInfo, jint x, jint y) {
  if (textInfo == nullptr) return 0;
  auto reply = call(vmID, requests::text_info(at, x, y));
  if (!reply) return 0;
  auto reader = reply->reader();
  jint char_count = reader.i32();
  jint caret_index = reader.i32();
  jint index_at_point = reader.i32();
  if (!reader.ok()) return 0;
  textInfo->charCount = char_count;
  textInfo->caretIndex = caret_index;
  textInfo->indexAtPoint = index_at_point;
  return 1;
}

// start and end are both inclusive; len is the buffer's size in code units,
// NUL included, so at most len - 1 characters are copied.
BOOL getAccessibleTextRange(VmId vmID, JOBJECT64 at, jint start, jint end, JabChar* text, std::int16_t len) {
  if (text == nullptr || len <= 0) return 0;
  auto reply = call(vmID, requests::text_range(at, start, end));
  if (!reply) return 0;
  auto reader = reply->reader();
  std::u16string range = reader.str_or_empty();
  if (!reader.ok()) return 0;
  copy_text(text, static_cast<std::size_t>(len), range);
  return 1;
}

BOOL getAccessibleActions(VmId vmID, JOBJECT64 ac, jabapi::AccessibleActions* actions) {
  if (actions == nullptr) return 0;
  auto reply = call(vmID, requests::actions(ac));
  if (!reply) return 0;
  auto reader = reply->reader();
  std::uint32_t count = reader.u32();
  std::uint32_t kept = std::min<std::uint32_t>(count, jabapi::MAX_ACTION_INFO);
  for (std::uint32_t i = 0; i < kept && reader.ok(); ++i) {
    copy_text(actions->actionInfo[i].name, jabapi::SHORT_STRING_SIZE, reader.str_or_empty());
  }
  if (!reader.ok()) return 0;
  actions->actionsCount = static_cast<jint>(kept);
  return 1;
}

BOOL doAccessibleActions(VmId vmID, JOBJECT64 ac, jabapi::AccessibleActionsToDo* actionsToDo, jint* failure) {
  if (actionsToDo == nullptr || failure == nullptr) return 0;
  jint count = std::clamp<jint>(actionsToDo->actionsCount, 0, jabapi::MAX_ACTIONS_TO_DO);
  FrameWriter frame = requests::do_actions(ac, static_cast<std::uint32_t>(count));
  for (jint i = 0; i < count; ++i) {
    requests::do_actions_name(frame, field_text(actionsToDo->actions[i].name, jabapi::SHORT_STRING_SIZE));
  }
  std::shared_ptr<VmConnection> connection = VmRegistry::instance().connection(vmID);
  if (!connection) return 0;
  std::optional<Reply> reply = connection->call(std::move(frame));
  if (!reply) return 0;
  if (reply->success) return 1;
  auto reader = reply->reader();
  jint failed_index = reader.i32();
  if (reader.ok()) *failure = failed_index;
  return 0;
}

BOOL setTextContents(VmId vmID, JOBJECT64 ac, const JabChar* text) {
  if (text == nullptr) return 0;
  return call(vmID, requests::set_text(ac, text)) ? 1 : 0;
}

BOOL requestFocus(VmId vmID, JOBJECT64 ac) { return call(vmID, requests::request_focus(ac)) ? 1 : 0; }

// The selection changes answer nothing, but wait for the agent: a read that
// follows sees their effect.
void change_selection(VmId vmID, JOBJECT64 as, SelectionChange change, jint index) {
  call(vmID, requests::selection_change(as, static_cast<std::uint8_t>(change), index));
}

void addAccessibleSelectionFromContext(VmId vmID, JOBJECT64 as, jint index) {
  change_selection(vmID, as, SelectionChange::kAdd, index);
}

void removeAccessibleSelectionFromContext(VmId vmID, JOBJECT64 as, jint index) {
  change_selection(vmID, as, SelectionChange::kRemove, index);
}

void clearAccessibleSelectionFromContext(VmId vmID, JOBJECT64 as) {
  // The request has the same fields for every kind of change, so the index is sent as 0 where none
  // applies.
  change_selection(vmID, as, SelectionChange::kClear, 0);
}

void selectAllAccessibleSelectionFromContext(VmId vmID, JOBJECT64 as) {
  change_selection(vmID, as, SelectionChange::kSelectAll, 0);
}

jint getAccessibleSelectionCountFromContext(VmId vmID, JOBJECT64 as) {
  auto reply = call(vmID, requests::selection_count(as));
  if (!reply) return -1;
  auto reader = reply->reader();
  jint count = reader.i32();
  return reader.ok() ? count : -1;
}

JOBJECT64 getAccessibleSelectionFromContext(VmId vmID, JOBJECT64 as, jint index) {
  auto reply = call(vmID, requests::selection_child(as, index));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 child = reader.i64();
  return reader.ok() ? child : 0;
}

BOOL isAccessibleChildSelectedFromContext(VmId vmID, JOBJECT64 as, jint index) {
  auto reply = call(vmID, requests::child_selected(as, index));
  if (!reply) return 0;
  auto reader = reply->reader();
  std::uint8_t selected = reader.u8();
  return reader.ok() && selected != 0 ? 1 : 0;
}

// One of the three value texts (0 current, 1 minimum, 2 maximum), cut to len - 1 units.
BOOL value_text(VmId vmID, JOBJECT64 av, JabChar* value, std::int16_t len, int which) {
  if (value == nullptr || len <= 0) return 0;
  auto reply = call(vmID, requests::values(av));
  if (!reply) return 0;
  auto reader = reply->reader();
  std::u16string texts[3];
  for (std::u16string& text : texts) text = reader.str_or_empty();
  if (!reader.ok()) return 0;
  copy_text(value, static_cast<std::size_t>(len), texts[which]);
  return 1;
}

BOOL getCurrentAccessibleValueFromContext(VmId vmID, JOBJECT64 av, JabChar* value, std::int16_t len) {
  return value_text(vmID, av, value, len, 0);
}

BOOL getMinimumAccessibleValueFromContext(VmId vmID, JOBJECT64 av, JabChar* value, std::int16_t len) {
  return value_text(vmID, av, value, len, 1);
}

BOOL getMaximumAccessibleValueFromContext(VmId vmID, JOBJECT64 av, JabChar* value, std::int16_t len) {
  return value_text(vmID, av, value, len, 2);
}

BOOL table_info(VmId vmID, JOBJECT64 ac, TablePart part, jabapi::AccessibleTableInfo* tableInfo) {
  if (tableInfo == nullptr) return 0;
  auto reply = call(vmID, requests::table_info(ac, static_cast<std::uint8_t>(part)));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 caption = reader.i64();
  JOBJECT64 summary = reader.i64();
  jint rows = reader.i32();
  jint columns = reader.i32();
  JOBJECT64 context = reader.i64();
  JOBJECT64 table = reader.i64();
  if (!reader.ok()) return 0;
  tableInfo->caption = caption;
  tableInfo->summary = summary;
  tableInfo->rowCount = rows;
  tableInfo->columnCount = columns;
  tableInfo->accessibleContext = context;
  tableInfo->accessibleTable = table;
  return 1;
}

BOOL getAccessibleTableInfo(VmId vmID, JOBJECT64 ac, jabapi::AccessibleTableInfo* tableInfo) {
  return table_info(vmID, ac, TablePart::kTable, tableInfo);
}

BOOL getAccessibleTableRowHeader(VmId vmID, JOBJECT64 acParent, jabapi::AccessibleTableInfo* tableInfo) {
  return table_info(vmID, acParent, TablePart::kRowHeader, tableInfo);
}

BOOL getAccessibleTableColumnHeader(VmId vmID, JOBJECT64 acParent, jabapi::AccessibleTableInfo* tableInfo) {
  return table_info(vmID, acParent, TablePart::kColumnHeader, tableInfo);
}

BOOL getAccessibleTableCellInfo(VmId vmID, JOBJECT64 table, jint row, jint column,
                                jabapi::AccessibleTableCellInfo* cellInfo) {
  if (cellInfo == nullptr) return 0;
  auto reply = call(vmID, requests::table_cell(table, row, column));
  if (!reply) return 0;
  auto reader = reply->reader();
  JOBJECT64 context = reader.i64();
  jint index = reader.i32();
  jint cell_row = reader.i32();
  jint cell_column = reader.i32();
  jint row_extent = reader.i32();
  jint column_extent = reader.i32();
  std::uint8_t selected = reader.u8();
  if (!reader.ok()) return 0;
  cellInfo->accessibleContext = context;
  cellInfo->index = index;
  cellInfo->row = cell_row;
  cellInfo->column = cell_column;
  cellInfo->rowExtent = row_extent;
  cellInfo->columnExtent = column_extent;
  cellInfo->isSelected = selected;
  return 1;
}

}  // namespace corvane_entry

// Each entry point implemented above must be the function its export calls. One whose parameter
// types drifted from the declaration table would lose the overload resolution to its default
// template and silently answer the failure default: that is a compile error here instead.
namespace corvane_entry_signature {
#define CORVANE_ENTRY_SIGNATURE(entry, Wrapper, Ret, params, args, default_value) using entry = Ret(*) params;
CORVANE_JAB_ENTRY_POINTS(CORVANE_ENTRY_SIGNATURE)
#undef CORVANE_ENTRY_SIGNATURE
}  // namespace corvane_entry_signature

#define CORVANE_IMPLEMENTED_ENTRY(entry)                                                                      \
  static_assert([]<class R, class... A>(R (*chosen)(A...)) { return chosen != &corvane_entry::entry<A...>; }( \
                    static_cast<corvane_entry_signature::entry>(&corvane_entry::entry)),                      \
                #entry " is not implemented with the signature of the declaration table");
CORVANE_IMPLEMENTED_ENTRY(setPropertyNameChangeFP)
CORVANE_IMPLEMENTED_ENTRY(setPropertyDescriptionChangeFP)
CORVANE_IMPLEMENTED_ENTRY(setPropertyStateChangeFP)
CORVANE_IMPLEMENTED_ENTRY(setPropertyTextChangeFP)
CORVANE_IMPLEMENTED_ENTRY(setPropertyChildChangeFP)
CORVANE_IMPLEMENTED_ENTRY(setJavaShutdownFP)
CORVANE_IMPLEMENTED_ENTRY(setFocusGainedFP)
CORVANE_IMPLEMENTED_ENTRY(setMouseClickedFP)
CORVANE_IMPLEMENTED_ENTRY(setPropertyCaretChangeFP)
CORVANE_IMPLEMENTED_ENTRY(releaseJavaObject)
CORVANE_IMPLEMENTED_ENTRY(getVersionInfo)
CORVANE_IMPLEMENTED_ENTRY(isJavaWindow)
CORVANE_IMPLEMENTED_ENTRY(isSameObject)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleContextFromHWND)
CORVANE_IMPLEMENTED_ENTRY(getHWNDFromAccessibleContext)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleContextAt)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleContextWithFocus)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleContextInfo)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleParentFromContext)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleTextInfo)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleTextRange)
CORVANE_IMPLEMENTED_ENTRY(getAccessibleActions)
CORVANE_IMPLEMENTED_ENTRY(doAccessibleActions)
#undef CORVANE_IMPLEMENTED_ENTRY

CORVANE_EXPORT void Windows_run() { VmRegistry::instance(); }

// The exports sit in the global namespace and forward to the functions of the same name in
// corvane_entry, so the two sets do not clash. Overload resolution in that call chooses between an
// implementation and the default, which is why this expansion has to come after all
// implementations.
#define CORVANE_EXPORT_ENTRY(entry, Wrapper, Ret, params, args, default_value) \
  CORVANE_EXPORT Ret entry params { return corvane_entry::entry args; }
CORVANE_JAB_ENTRY_POINTS(CORVANE_EXPORT_ENTRY)
#undef CORVANE_EXPORT_ENTRY

CORVANE_EXPORT void corvaneEnumWindows(jabapi::CorvaneEnumWindowsProc proc, void* user) {
  if (proc == nullptr) return;
  for (const auto& [vm_id, windows] : VmRegistry::instance().list_windows()) {
    for (std::uint32_t window : windows) {
      // A 0 from the callback ends the enumeration for all JVMs, not only for the one being
      // walked, hence the return in place of a break.
      if (proc(join(vm_id, window), user) == 0) return;
    }
  }
}

CORVANE_EXPORT BOOL corvaneIsWindow(JabHwnd window) { return corvane_entry::isJavaWindow(window); }

// Counts UTF-16 units without the NUL, so a buffer needs one unit more. An empty title and a
// failed request both give 0.
CORVANE_EXPORT jint corvaneGetWindowTextLength(JabHwnd window) {
  auto title = window_title(window);
  return title ? static_cast<jint>(title->size()) : 0;
}

CORVANE_EXPORT jint corvaneGetWindowText(JabHwnd window, JabChar* buffer, jint capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  auto title = window_title(window);
  if (!title) {
    // The buffer is ended at once, so a caller that ignores the result still reads an empty text
    // instead of old contents.
    buffer[0] = u'\0';
    return 0;
  }
  copy_text(buffer, static_cast<std::size_t>(capacity), *title);
  // Returns what was copied, not the full length: a title of 10 units with a capacity of 5 stores
  // 4 units and the NUL and returns 4. corvaneGetWindowTextLength gives the uncut length.
  return static_cast<jint>(std::min<std::size_t>(title->size(), static_cast<std::size_t>(capacity) - 1));
}

namespace {

std::int64_t agent_count(VmId vm, FrameWriter question) {
  auto reply = call(vm, std::move(question));
  if (!reply) return -1;
  auto reader = reply->reader();
  std::int64_t count = reader.i64();
  return reader.ok() ? count : -1;
}

}  // namespace

CORVANE_EXPORT std::int64_t corvaneLiveReferenceCount(VmId vm) { return agent_count(vm, requests::live_count()); }

CORVANE_EXPORT std::int64_t corvaneListenerCount(VmId vm) { return agent_count(vm, requests::listener_count()); }

// Many releases in one message (wire opcode RELEASE_MANY) instead of one each: posted, like
// RELEASE, so the caller does not wait for the agent. References 0 are left out.
CORVANE_EXPORT void corvaneReleaseJavaObjects(VmId vm, const JOBJECT64* objects, jint count) {
  // The most handles one frame carries (8 bytes each, far below the frame limit).
  constexpr jint kReleasedPerFrame = 1 << 20;
  if (objects == nullptr || count <= 0) return;
  std::shared_ptr<VmConnection> connection = VmRegistry::instance().existing(vm);
  if (!connection) return;
  for (jint from = 0; from < count; from += kReleasedPerFrame) {
    const jint end = count - from > kReleasedPerFrame ? from + kReleasedPerFrame : count;
    std::uint32_t n = 0;
    for (jint i = from; i < end; ++i) n += objects[i] != 0 ? 1 : 0;
    if (n == 0) continue;
    FrameWriter frame = requests::release_many(n);
    for (jint i = from; i < end; ++i) {
      if (objects[i] != 0) requests::release_many_handle(frame, objects[i]);
    }
    if (!connection->post(std::move(frame))) return;
  }
}

namespace {

// Reports a SUBTREE or SUBTREES answer. The answer is read twice: once to check it is whole (the
// references of a cut answer are released and nothing is reported), then to report each child.
jint report_subtree(VmId vm, std::optional<Reply> reply, jabapi::CorvaneSubtreeProc proc, void* user) {
  if (!reply) return -1;
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  auto check = reply->reader();
  const std::uint32_t n = check.u32();
  std::vector<JOBJECT64> children;
  for (std::uint32_t i = 0; i < n && check.ok(); ++i) {
    check.i64();
    check.i32();
    const JOBJECT64 child = check.i64();
    if (check.ok() && child != 0) children.push_back(child);
    if (check.u8() != 0) read_context_info(check, info.get());
  }
  if (!check.ok() || n > static_cast<std::uint32_t>(INT32_MAX)) {
    corvaneReleaseJavaObjects(vm, children.data(), static_cast<jint>(children.size()));
    return -1;
  }
  auto reader = reply->reader();
  reader.u32();
  for (std::uint32_t i = 0; i < n; ++i) {
    const JOBJECT64 from = reader.i64();
    const jint index = reader.i32();
    const JOBJECT64 child = reader.i64();
    const bool has_info = reader.u8() != 0 && read_context_info(reader, info.get());
    proc(user, from, index, child, has_info && child != 0 ? info.get() : nullptr);
  }
  return static_cast<jint>(n);
}

}  // namespace

// One request for a whole subtree (wire opcode SUBTREE).
CORVANE_EXPORT jint corvaneGetSubtree(VmId vm, JOBJECT64 parent, jint first, jint count, jint max_children,
                                      jint max_nodes, jabapi::CorvaneSubtreeProc proc, void* user) {
  if (proc == nullptr || first < 0 || count < first || max_children < 0 || max_nodes <= 0) return -1;
  if (first == count) return 0;
  return report_subtree(vm, call(vm, requests::subtree(parent, first, count, max_children, max_nodes)), proc, user);
}

// The subtrees of several parents in one request (wire opcode SUBTREES), reported as corvaneGetSubtree's.
CORVANE_EXPORT jint corvaneGetSubtrees(VmId vm, const JOBJECT64* parents, const jint* counts, jint n, jint max_children,
                                       jint max_nodes, jabapi::CorvaneSubtreeProc proc, void* user) {
  if (proc == nullptr || parents == nullptr || counts == nullptr || n < 0 || n > (1 << 20) || max_children < 0 ||
      max_nodes <= 0) {
    return -1;
  }
  if (n == 0) return 0;
  FrameWriter frame = requests::subtrees(max_children, max_nodes, static_cast<std::uint32_t>(n));
  for (jint i = 0; i < n; ++i) {
    if (counts[i] < 0) return -1;
    requests::subtrees_root(frame, parents[i], counts[i]);
  }
  return report_subtree(vm, call(vm, std::move(frame)), proc, user);
}

// Many SAME_OBJECT questions in one request (wire opcode SAME_OBJECTS).
CORVANE_EXPORT BOOL corvaneSameObjects(VmId vm, const JOBJECT64* first, const JOBJECT64* second, jint count,
                                       std::uint8_t* same) {
  if (count < 0 || count > jabapi::kCorvaneMaxSameObjects) return 0;
  if (count == 0) return 1;
  if (first == nullptr || second == nullptr || same == nullptr) return 0;
  FrameWriter message = requests::same_objects(static_cast<std::uint32_t>(count));
  for (jint i = 0; i < count; ++i) requests::same_objects_pair(message, first[i], second[i]);
  auto reply = call(vm, std::move(message));
  if (!reply) return 0;
  auto reader = reply->reader();
  if (reader.u32() != static_cast<std::uint32_t>(count)) return 0;
  std::vector<std::uint8_t> answers(static_cast<std::size_t>(count));
  for (std::uint8_t& answer : answers) answer = reader.u8() != 0 ? 1 : 0;
  if (!reader.ok()) return 0;
  std::copy(answers.begin(), answers.end(), same);
  return 1;
}

// The agent reports the display in its greeting; only printable ASCII passes
// (the platform layer checks the form of the name itself).
CORVANE_EXPORT jint corvaneGetDisplayName(VmId vm, char* buffer, jint capacity) {
  if (buffer == nullptr || capacity <= 0) return -1;
  // Set before anything can fail, so every later -1 leaves an empty string in the buffer.
  buffer[0] = '\0';
  std::shared_ptr<VmConnection> connection = VmRegistry::instance().connection(vm);
  if (!connection || !connection->greeting().display) return -1;
  const std::u16string& display = *connection->greeting().display;
  std::string name;
  for (char16_t unit : display) {
    // The range leaves out the space as well as control and non-ASCII characters, so the cast to
    // char below loses nothing. One bad unit rejects the whole name.
    if (unit < 0x21 || unit > 0x7E) return -1;
    name.push_back(static_cast<char>(unit));
  }
  const auto kept = std::min<std::size_t>(name.size(), static_cast<std::size_t>(capacity) - 1);
  std::copy_n(name.data(), kept, buffer);
  buffer[kept] = '\0';
  // Unlike corvaneGetWindowText this returns the full length, so a result of at least capacity
  // tells of a cut: 12 characters with a capacity of 8 store 7 and return 12.
  return static_cast<jint>(std::min<std::size_t>(name.size(), INT32_MAX));
}

// Only the registry's bookkeeping and the calling thread's record of its last call are read: a
// JVM that does not answer is not asked again here. The record keeps a failure for what it was
// when a reply that came just after it has cleared the connection's mark, and it tells a busy
// event thread (the agent's time-out) from an element that is gone.
CORVANE_EXPORT jint corvaneVmState(VmId vm) {
  const corvane::linux_bridge::CallRecord& last = VmConnection::last_call();
  const bool last_unanswered = last.vm_id == vm && !last.answered;
  std::shared_ptr<VmConnection> connection = VmRegistry::instance().existing(vm);
  if (!connection) {
    // A socket that never greeted: a JVM that does not answer yet, not one that has gone.
    return last_unanswered && last.connection == 0 ? jabapi::kCorvaneVmNotAnswering : jabapi::kCorvaneVmGone;
  }
  if (!connection->responsive()) return jabapi::kCorvaneVmNotAnswering;
  return last_unanswered && last.connection == connection->serial() ? jabapi::kCorvaneVmNotAnswering
                                                                    : jabapi::kCorvaneVmAnswering;
}

CORVANE_EXPORT jint corvaneWindowVmState(JabHwnd window) {
  auto name = split(window);
  // -1 is the answer for a handle that names no window; no JVM is looked up for it.
  return name ? corvaneVmState(name->vm_id) : -1;
}

CORVANE_EXPORT BOOL corvaneCloseWindow(JabHwnd window) {
  auto name = split(window);
  if (!name) return 0;
  return call(name->vm_id, requests::close_window(name->window)) ? 1 : 0;
}

CORVANE_EXPORT BOOL corvanePostKeys(JabHwnd window, const jabapi::CorvaneKeyStroke* strokes, jint count) {
  auto name = split(window);
  if (!name || strokes == nullptr || count <= 0 || count > 4096) return 0;
  FrameWriter frame = requests::post_keys(name->window, static_cast<std::uint32_t>(count));
  for (jint i = 0; i < count; ++i) {
    requests::post_keys_stroke(frame, strokes[i].virtual_key, strokes[i].modifiers,
                               static_cast<std::uint16_t>(strokes[i].character));
  }
  return call(name->vm_id, std::move(frame)) ? 1 : 0;
}

CORVANE_EXPORT BOOL corvaneSetKeyPressedFP(jabapi::CorvaneKeyPressedFP fp) {
  VmRegistry::instance().events().key_pressed.store(fp);
  VmRegistry::instance().resubscribe();
  return 1;
}

CORVANE_EXPORT BOOL corvanePostClick(JabHwnd window, const jabapi::CorvaneMouseClick* click) {
  auto name = split(window);
  if (!name || click == nullptr || click->button < jabapi::kCorvaneLeftButton ||
      click->button > jabapi::kCorvaneRightButton || click->count < 1 ||
      click->count > corvane::platform::kMaxClickCount) {
    return 0;
  }
  FrameWriter frame = requests::click(name->window, click->x, click->y, static_cast<std::uint8_t>(click->button),
                                      static_cast<std::uint8_t>(click->count), click->modifiers);
  return call(name->vm_id, std::move(frame)) ? 1 : 0;
}
