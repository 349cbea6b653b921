// The fake Java Access Bridge: the bridge's entry points and the corvane*
// window exports over an in-memory model, scriptable through
// fake_bridge_control.h.
//
// Every entry point is generated from the ABI's X-macro, so each export has
// exactly the declared signature. An entry point the model implements is a
// static member of `Model`'s companion `Impl`; every other one logs its call
// and answers its failure value.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/jab_api.h"
#include "platform/mutex.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/fake_bridge/scenario.h"

namespace fake_bridge {
namespace {

using namespace jabapi;
using corvane::Mutex;
using corvane::MutexLock;

// Each value indexes both kEntryNames and Model::rules, so the order of the enumerators is part of
// their meaning. Windows_run is 0, the X-macro's entry points follow in its own order, and the
// window exports come last. A new export added by hand needs its name at the same position in
// kEntryNames. Exports without a value here, such as corvaneVmState, can be neither logged nor
// given a failure rule.
enum class Entry : int {
  Windows_run,
#define FAKE_ENTRY_ENUM(entry, ...) entry,
  CORVANE_JAB_ENTRY_POINTS(FAKE_ENTRY_ENUM)
#undef FAKE_ENTRY_ENUM
      corvaneEnumWindows,
  corvaneIsWindow,
  corvaneGetWindowTextLength,
  corvaneGetWindowText,
  corvaneCloseWindow,
  corvanePostKeys,
  corvaneGetSubtree,
  corvanePostClick,
  corvaneSameObjects,
  // Not an entry point. It stays last so that its value equals the number of entries before it,
  // which sizes the name table and the failure rules.
  kCount
};
constexpr std::size_t kEntryCount = static_cast<std::size_t>(Entry::kCount);

// kEntryNames[i] must name the Entry whose value is i. One name too many fails to compile, but a
// missing one would leave a null pointer at the end, which entry_named would then compare with a
// string, and two swapped names would compile and mislabel the log. The part taken from the
// X-macro keeps itself in step; the names written by hand do not.
constexpr std::array<const char*, kEntryCount> kEntryNames = {"Windows_run",
#define FAKE_ENTRY_NAME(entry, ...) #entry,
                                                              CORVANE_JAB_ENTRY_POINTS(FAKE_ENTRY_NAME)
#undef FAKE_ENTRY_NAME
                                                                  "corvaneEnumWindows",
                                                              "corvaneIsWindow",
                                                              "corvaneGetWindowTextLength",
                                                              "corvaneGetWindowText",
                                                              "corvaneCloseWindow",
                                                              "corvanePostKeys",
                                                              "corvaneGetSubtree",
                                                              "corvanePostClick",
                                                              "corvaneSameObjects"};
// Windows_run is 0, so getEventsWaiting at 95 is the 96th value. Adding or removing an entry ahead
// of it in the X-macro moves it and stops the build here.
static_assert(static_cast<int>(Entry::getEventsWaiting) == 95, "96 entry points in load order");

// Matches the whole name exactly. The control functions turn nullopt into a false return, so a
// misspelled entry name shows up in the test at once instead of arming a rule that never triggers.
std::optional<Entry> entry_named(std::string_view name) {
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    if (name == kEntryNames[i]) return static_cast<Entry>(i);
  }
  return std::nullopt;
}

// The three operands mean whatever the logging entry point put there, and summary() must read them
// back in the same order. getAccessibleTextRange, for instance, stores start, end and len and no
// object, while getAccessibleContextAt packs two coordinates into c.
struct RawCall {
  Entry entry;
  std::int64_t a, b, c;
};

// Three triggers that should_fail tests in the order throw_next, always, countdown. `always` lasts
// until the rule is replaced or cleared; the other two disarm themselves once they have fired.
struct FailureRule {
  bool always = false;
  int countdown = 0;  // fails when it reaches 0 from 1
  bool throw_next = false;
};

// What a reference denotes: an element, or an event object of its own; for
// an element, the element itself or a part of its table.
enum class Part { kElement, kTable, kHeaderTable, kCell, kHeaderCell };
// Test is_event before using id as an index: event serials and element ids are counted separately,
// so event 1 and element 1 can exist side by side. A reference belongs to the VM it was made for,
// and lookups with another vm_id treat it as unknown.
struct Target {
  bool is_event = false;
  std::uint64_t id = 0;  // ElementId, or the event's serial number
  std::int32_t vm_id = 0;
  Part part = Part::kElement;
  // Both stay 0 for everything that is not a cell, which lets same_object compare them without
  // looking at the part first.
  std::int32_t row = 0, column = 0;  // of a cell
};

// A live JVM always tells its version; for the Windows bridge a filled VM
// version is the only sign that getVersionInfo succeeded.
const VersionStrings kLiveJvmVersions{.vm_version = u"17.0.0+fake"};

// All state of the fake, behind one mutex. An ElementId is an index into `elements`; single
// elements are never erased, so an id holds until reset(). Pointers into the vectors are good only
// while the lock is held and nothing is appended. Callbacks handed in by a client are copied out
// under the lock and called after it is released.
struct Model {
  Mutex mutex;
  std::vector<Element> elements ABSL_GUARDED_BY(mutex);
  // Each element's position in its parent's children (-1: none), kept up to
  // date on every change so that reading it is O(1) even for wide parents.
  std::vector<std::int32_t> positions ABSL_GUARDED_BY(mutex);
  std::vector<Window> windows ABSL_GUARDED_BY(mutex);
  VersionStrings versions ABSL_GUARDED_BY(mutex) = kLiveJvmVersions;
  std::optional<std::string> display_name ABSL_GUARDED_BY(mutex);  // what corvaneGetDisplayName answers for every vm
  // What corvaneVmState answers for every vm (nullopt: -1, no record); a state
  // other than answering fails every call that can fail.
  std::optional<std::int32_t> vm_state ABSL_GUARDED_BY(mutex);
  int vm_state_countdown ABSL_GUARDED_BY(mutex) = 0;  // calls until `pending_vm_state` takes over (0: none pending)
  std::int32_t pending_vm_state ABSL_GUARDED_BY(mutex) = 0;
  // Every hand-out makes an entry of its own, even for an element that already has references, and
  // a release erases exactly one. The size of the map is therefore the number of references the
  // client still owes, which live_references() reports.
  std::unordered_map<std::int64_t, Target> references ABSL_GUARDED_BY(mutex);
  // Not reset: a value handed out once is never handed out again.
  std::int64_t next_reference ABSL_GUARDED_BY(mutex) = 0x1000;
  // Left alone by reset(), like next_reference, so two events never share a serial and same_object
  // cannot take one for the other.
  std::uint64_t next_event_serial ABSL_GUARDED_BY(mutex) = 1;
  std::size_t bad_releases ABSL_GUARDED_BY(mutex) = 0;
  std::vector<RawCall> log ABSL_GUARDED_BY(mutex);
  bool log_enabled ABSL_GUARDED_BY(mutex) = true;
  // Indexed by the value of Entry. A default rule does nothing, so assigning {} disarms every
  // entry at once.
  std::array<FailureRule, kEntryCount> rules ABSL_GUARDED_BY(mutex) = {};
  std::u16string last_action_request ABSL_GUARDED_BY(mutex);
  int windows_run_calls ABSL_GUARDED_BY(mutex) = 0;
  std::int32_t action_failure_index ABSL_GUARDED_BY(mutex) = 0;
  std::int32_t subtree_node_limit ABSL_GUARDED_BY(mutex) = 0;  // 0: the caller's limit alone
  // The handlers, here and further down, survive reset(): one registered before a reset still
  // receives the events fired after it. Passing null to the setter is what removes a handler.
  PropertyTextChangeFP name_handler ABSL_GUARDED_BY(mutex) = nullptr;
  PropertyTextChangeFP description_handler ABSL_GUARDED_BY(mutex) = nullptr;
  PropertyTextChangeFP state_handler ABSL_GUARDED_BY(mutex) = nullptr;
  EventFP text_handler ABSL_GUARDED_BY(mutex) = nullptr;
  PropertyObjectChangeFP child_handler ABSL_GUARDED_BY(mutex) = nullptr;
  std::optional<ElementId> focused ABSL_GUARDED_BY(mutex);
  std::vector<std::uint64_t> closed_windows ABSL_GUARDED_BY(mutex);
  std::vector<PostedKeys> posted_keys ABSL_GUARDED_BY(mutex);
  std::vector<PostedClick> posted_clicks ABSL_GUARDED_BY(mutex);
  EventFP visible_data_handler ABSL_GUARDED_BY(mutex) = nullptr;
  EventFP selection_handler ABSL_GUARDED_BY(mutex) = nullptr;
  PropertyObjectChangeFP active_descendant_handler ABSL_GUARDED_BY(mutex) = nullptr;
  PropertyTextChangeFP table_model_handler ABSL_GUARDED_BY(mutex) = nullptr;
  PropertyTextChangeFP value_handler ABSL_GUARDED_BY(mutex) = nullptr;
  JavaShutdownFP shutdown_handler ABSL_GUARDED_BY(mutex) = nullptr;
  EventFP focus_gained_handler ABSL_GUARDED_BY(mutex) = nullptr;
  EventFP mouse_clicked_handler ABSL_GUARDED_BY(mutex) = nullptr;
  PropertyCaretChangeFP caret_handler ABSL_GUARDED_BY(mutex) = nullptr;
  jabapi::CorvaneKeyPressedFP key_pressed_handler ABSL_GUARDED_BY(mutex) = nullptr;
  // Calls of `held` wait until it changes (hold_calls); `holding` of them wait now.
  std::optional<Entry> held ABSL_GUARDED_BY(mutex);
  // Raised and lowered by the waiting calls themselves, so reset() must leave it alone: each call
  // it wakes still takes its own 1 off.
  std::size_t holding ABSL_GUARDED_BY(mutex) = 0;
  // Serves two kinds of waiters: calls waiting for `held` to change, and wait_for_held_call
  // waiting for `holding` to rise. With both on one variable a change must use notify_all, since
  // notify_one could wake the wrong kind. The _any variant is needed because it waits on
  // corvane::Mutex directly.
  std::condition_variable_any hold_changed;

  // All members below require `mutex` held.

  // Calls are logged raw and formatted only when a test reads the log, so
  // that logging stays cheap on big trees.
  void note(Entry entry, std::int64_t a = 0, std::int64_t b = 0, std::int64_t c = 0)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    // With the log off, a call still obeys holds, failure rules and the VM state; it is merely not
    // recorded, so call_count() does not see it.
    if (log_enabled) log.push_back(RawCall{entry, a, b, c});
  }

  bool should_fail(Entry entry) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    // Tested before the rules, so a VM that does not answer uses up neither a countdown nor a
    // pending throw. Those are still armed when the VM answers again.
    if (vm_state && *vm_state != kCorvaneVmAnswering) return true;
    // Counts calls of every entry that goes through begin(), not of one entry. With n = 2 the
    // first call lowers it to 1, the second lowers it to 0 and sets the state but still runs by
    // its own rule, and the third is the first to fail at the test above.
    if (vm_state_countdown > 0 && --vm_state_countdown == 0) vm_state = pending_vm_state;  // after this call
    FailureRule& rule = rules[static_cast<std::size_t>(entry)];
    if (rule.throw_next) {
      // Cleared before the throw so that only one call throws. The exception leaves through the
      // entry point to its caller, and the MutexLock there releases the model on the way out.
      rule.throw_next = false;
      throw std::runtime_error(std::string("fake bridge: ") + kEntryNames[static_cast<std::size_t>(entry)] +
                               " threw as asked");
    }
    if (rule.always) return true;
    // With countdown 3, the calls take it to 2, to 1 and to 0, and the third one fails. At 0 the
    // first condition is false, so later calls succeed again and the count does not go negative.
    if (rule.countdown > 0 && --rule.countdown == 0) return true;
    return false;
  }

  // Logs the call, waits while calls of its entry are held, and answers whether it must fail.
  bool begin(Entry entry, std::int64_t a = 0, std::int64_t b = 0, std::int64_t c = 0)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    // Logged before the wait and before the failure check, so the log also shows calls that are
    // held, that fail or that throw.
    note(entry, a, b, c);
    // Waiting comes before should_fail, so a rule or VM state set while the call is held decides
    // its outcome once it goes on.
    wait_while_held(entry);
    return should_fail(entry);
  }

  // The wait gives the mutex up, so that the rest of the bridge answers meanwhile.
  void wait_while_held(Entry entry) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    // An empty `held` compares unequal to every entry, so nothing waits unless hold_calls asked
    // for it.
    if (held != entry) return;
    // Raised before the notification, so a thread woken in wait_for_held_call finds its condition
    // true.
    ++holding;
    hold_changed.notify_all();
    // Moving the hold to another entry also lets these calls go, as the condition asks only
    // whether `held` still names this one. The model can change completely during the wait, even
    // through reset(), so callers must look up elements, windows and references after begin() and
    // not before.
    hold_changed.wait(mutex, [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS { return held != entry; });
    --holding;
  }

  std::int64_t new_reference(Target target) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    // The caller of the entry point owns the value and has to give it back through
    // releaseJavaObject. Counting starts at 0x1000, so 0 is never a live reference and can stand
    // for none.
    const std::int64_t value = next_reference++;
    references.emplace(value, target);
    return value;
  }

  std::int64_t reference_to_element(ElementId element, std::int32_t vm_id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    return new_reference(Target{false, element, vm_id});
  }

  // The element behind a live element reference with the given vm id.
  Element* element_at(std::int32_t vm_id, std::int64_t reference) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    // Null covers every way a reference can be unusable: never made, already released, an event,
    // made for another VM, a table or cell instead of the element itself, or left pointing past
    // the end of the list. Entry points can therefore turn null straight into their failure value.
    auto it = references.find(reference);
    if (it == references.end() || it->second.is_event || it->second.vm_id != vm_id) return nullptr;
    if (it->second.part != Part::kElement || it->second.id >= elements.size()) return nullptr;
    return &elements[it->second.id];
  }

  // The target of a live reference with the given vm id.
  const Target* target_at(std::int32_t vm_id, std::int64_t reference) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    // Unlike element_at this accepts tables, headers and cells, so the caller has to look at
    // `part` before treating the target as an element. Events are refused here too, because their
    // id is not an element index.
    auto it = references.find(reference);
    if (it == references.end() || it->second.is_event || it->second.vm_id != vm_id) return nullptr;
    if (it->second.id >= elements.size()) return nullptr;
    return &it->second;
  }

  // Finds windows that are no longer live as well, because set_window_live must be able to revive
  // one. Entry points that need an open window test `live` themselves. If two windows share a
  // handle, the one added first wins.
  Window* window_with(JabHwnd hwnd) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    const std::uint64_t value = hwnd_to_u64(hwnd);
    for (Window& window : windows) {
      if (window.hwnd == value) return &window;
    }
    return nullptr;
  }

  void renumber_children(ElementId parent) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    const auto& children = elements[parent].children;
    for (std::size_t i = 0; i < children.size(); ++i) {
      // Writes only the children in the list now; one that has been taken off keeps its old number
      // unless the caller sets it to -1, as remove_child does. Ids past the end are skipped
      // because update_element lets a test write any list of children.
      if (children[i] < positions.size()) positions[children[i]] = static_cast<std::int32_t>(i);
    }
  }

  Element& checked(ElementId id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    if (id >= elements.size()) std::abort();  // a test used an id it never made
    return elements[id];
  }
};

Model& model() {
  static Model* const instance = new Model;  // never destroyed: callers may outlive statics
  return *instance;
}

std::string hex(std::uint64_t value) {
  // The longest result is 0x, 16 digits and the NUL, 19 characters, so nothing is cut off.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::string vm_obj(VmId vm_id, JOBJECT64 object) {
  return "vm=" + std::to_string(vm_id) + " obj=" + std::to_string(object);
}

// The inverse of what each entry point passes to note() or begin(), in text that tests can
// compare. If the operands of an entry change, its case here has to change with them. Entries
// without a case give an empty summary and appear in the log by name alone.
std::string summary(const RawCall& call) {
  auto n = [](std::int64_t v) { return std::to_string(v); };
  switch (call.entry) {
    case Entry::setPropertyNameChangeFP:
    case Entry::setPropertyDescriptionChangeFP:
    case Entry::setPropertyStateChangeFP:
    case Entry::setPropertyTextChangeFP:
    case Entry::setPropertyChildChangeFP:
    case Entry::setPropertyVisibleDataChangeFP:
    case Entry::setPropertySelectionChangeFP:
    case Entry::setPropertyActiveDescendentChangeFP:
    case Entry::setPropertyTableModelChangeFP:
    case Entry::setPropertyValueChangeFP:
    case Entry::setJavaShutdownFP:
    case Entry::setFocusGainedFP:
    case Entry::setMouseClickedFP:
    case Entry::setPropertyCaretChangeFP:
      // The setters log only whether a handler was given, as 0 or 1, not its address, so the text
      // is the same in every run.
      return call.a != 0 ? "handler" : "null";
    case Entry::releaseJavaObject:
    case Entry::getHWNDFromAccessibleContext:
    case Entry::getAccessibleContextInfo:
    case Entry::getAccessibleParentFromContext:
    case Entry::getAccessibleActions:
      return vm_obj(static_cast<VmId>(call.a), call.b);
    case Entry::getVersionInfo:
      return "vm=" + n(call.a);
    case Entry::isJavaWindow:
    case Entry::corvaneCloseWindow:
    case Entry::getAccessibleContextFromHWND:
    case Entry::getAccessibleContextWithFocus:
    case Entry::corvaneIsWindow:
    case Entry::corvaneGetWindowTextLength:
    case Entry::corvaneGetWindowText:
      return "hwnd=" + hex(static_cast<std::uint64_t>(call.a));
    case Entry::getAccessibleContextAt:
      // x sits in the upper 32 bits and y in the lower. The shift brings back the sign of x, and y
      // regains its own by going through uint32_t to int32_t. For x = -5, y = -1 the lower half is
      // 0xFFFFFFFF, which reads back as -1, while the shift gives -5.
      return vm_obj(static_cast<VmId>(call.a), call.b) + " x=" + n(call.c >> 32) +
             " y=" + n(static_cast<std::int32_t>(static_cast<std::uint32_t>(call.c)));
    case Entry::isSameObject:
      return "vm=" + n(call.a) + " obj1=" + n(call.b) + " obj2=" + n(call.c);
    case Entry::getAccessibleChildFromContext:
    case Entry::addAccessibleSelectionFromContext:
    case Entry::removeAccessibleSelectionFromContext:
    case Entry::getAccessibleSelectionFromContext:
    case Entry::isAccessibleChildSelectedFromContext:
      return vm_obj(static_cast<VmId>(call.a), call.b) + " index=" + n(call.c);
    case Entry::getAccessibleTableCellInfo:
      // Undoes row * 65536 + column: row 2, column 3 is logged as 131075, and 131075 / 65536 is 2
      // with remainder 3. This holds for rows from 0 up and columns from 0 to 65535.
      return vm_obj(static_cast<VmId>(call.a), call.b) + " row=" + n(call.c / 65536) + " column=" + n(call.c % 65536);
    case Entry::doAccessibleActions:
      return vm_obj(static_cast<VmId>(call.a), call.b) + " count=" + n(call.c);
    case Entry::getAccessibleTextInfo:
      return "obj=" + n(call.a) + " x=" + n(call.b) + " y=" + n(call.c);
    case Entry::getAccessibleTextRange:
      return "start=" + n(call.a) + " end=" + n(call.b) + " len=" + n(call.c);
    case Entry::corvaneSameObjects:
      return "vm=" + n(call.a) + " count=" + n(call.b);
    default:
      return {};
  }
}

Call formatted(const RawCall& call) { return Call{kEntryNames[static_cast<std::size_t>(call.entry)], summary(call)}; }

// Copies `text` into a fixed field of `capacity` units, NUL-terminated when
// shorter.
void fill_field(JabChar* field, std::size_t capacity, const std::u16string& text) {
  // A longer text is cut, and one of exactly `capacity` units leaves no room for a NUL, so readers
  // must stop at the capacity as field_text does. With capacity 4, "abcde" leaves a, b, c, d; "ab"
  // writes a, b, NUL and leaves the fourth unit as it was, which is why callers that need a clean
  // tail zero the record first.
  const std::size_t count = std::min(capacity, text.size());
  std::copy_n(text.data(), count, field);
  if (count < capacity) field[count] = 0;
}

// The counterpart of fill_field: it ends at the first NUL or at the capacity, so a field filled to
// the brim is read whole and not overrun.
std::u16string field_text(const JabChar* field, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return std::u16string(field, field + length);  // unit by unit: JabChar is wchar_t on Windows
}

// The entry points the model implements. Each takes the model's lock.
struct Impl {
  static void Windows_run() {
    {
      Model& m = model();
      MutexLock lock(m.mutex);
      // note() and not begin(): holds, failure rules and VM states have no effect on starting the
      // bridge.
      m.note(Entry::Windows_run);
      ++m.windows_run_calls;
    }
    // Called after the lock is released, since the control functions each take it themselves and a
    // scenario can only be built through the lock.
    build_scenario_if_asked();
  }

// Registration is logged but never fails or waits, as the macro uses note() and not begin(). The
// last handler set wins, and null leaves the kind without one.
#define FAKE_HANDLER_SETTER(entry, member, Type) \
  static void entry(Type fp) {                   \
    Model& m = model();                          \
    MutexLock lock(m.mutex);                     \
    m.note(Entry::entry, fp != nullptr);         \
    m.member = fp;                               \
  }
  FAKE_HANDLER_SETTER(setPropertyNameChangeFP, name_handler, PropertyTextChangeFP)
  FAKE_HANDLER_SETTER(setPropertyDescriptionChangeFP, description_handler, PropertyTextChangeFP)
  FAKE_HANDLER_SETTER(setPropertyStateChangeFP, state_handler, PropertyTextChangeFP)
  FAKE_HANDLER_SETTER(setPropertyTextChangeFP, text_handler, EventFP)
  FAKE_HANDLER_SETTER(setPropertyChildChangeFP, child_handler, PropertyObjectChangeFP)
  FAKE_HANDLER_SETTER(setPropertyVisibleDataChangeFP, visible_data_handler, EventFP)
  FAKE_HANDLER_SETTER(setPropertySelectionChangeFP, selection_handler, EventFP)
  FAKE_HANDLER_SETTER(setPropertyActiveDescendentChangeFP, active_descendant_handler, PropertyObjectChangeFP)
  FAKE_HANDLER_SETTER(setPropertyTableModelChangeFP, table_model_handler, PropertyTextChangeFP)
  FAKE_HANDLER_SETTER(setPropertyValueChangeFP, value_handler, PropertyTextChangeFP)
  FAKE_HANDLER_SETTER(setJavaShutdownFP, shutdown_handler, JavaShutdownFP)
  FAKE_HANDLER_SETTER(setFocusGainedFP, focus_gained_handler, EventFP)
  FAKE_HANDLER_SETTER(setMouseClickedFP, mouse_clicked_handler, EventFP)
  FAKE_HANDLER_SETTER(setPropertyCaretChangeFP, caret_handler, PropertyCaretChangeFP)
#undef FAKE_HANDLER_SETTER

  static void releaseJavaObject(VmId vm_id, JOBJECT64 object) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // A release has no result to report failure with, so it skips should_fail: failure rules and
    // VM states do not stop it, and it does not count towards a pending VM state.
    // corvaneGetSubtree relies on this to give references back after the VM has stopped answering.
    m.note(Entry::releaseJavaObject, vm_id, object);
    m.wait_while_held(Entry::releaseJavaObject);  // a JVM that takes nothing (hold_calls)
    auto it = m.references.find(object);
    // Looked up only after the wait, as the references may change during it. A second release, an
    // invented value or the wrong VM is counted for bad_releases(); with the wrong VM the
    // reference stays live, so the test also sees it missing from the releases.
    if (it == m.references.end() || it->second.vm_id != vm_id) {
      ++m.bad_releases;
      return;
    }
    m.references.erase(it);
  }

  static BOOL getVersionInfo(VmId vm_id, AccessBridgeVersionInfo* info) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // A failed call leaves *info as it was, so a caller that zeroed it beforehand finds an empty
    // VMversion.
    if (m.begin(Entry::getVersionInfo, vm_id)) return 0;
    if (info == nullptr) return 0;
    fill_field(info->VMversion, SHORT_STRING_SIZE, m.versions.vm_version);
    fill_field(info->bridgeJavaClassVersion, SHORT_STRING_SIZE, m.versions.bridge_java_class_version);
    fill_field(info->bridgeJavaDLLVersion, SHORT_STRING_SIZE, m.versions.bridge_java_dll_version);
    fill_field(info->bridgeWinDLLVersion, SHORT_STRING_SIZE, m.versions.bridge_win_dll_version);
    return 1;
  }

  static BOOL isJavaWindow(JabHwnd window) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::isJavaWindow, static_cast<std::int64_t>(hwnd_to_u64(window)))) return 0;
    const Window* found = m.window_with(window);
    // 0 means a failed call, an unknown handle, a closed window or a window that is not Java's;
    // the caller cannot tell these apart.
    return found != nullptr && found->live && found->is_java ? 1 : 0;
  }

  static BOOL isSameObject(VmId vm_id, JOBJECT64 first, JOBJECT64 second) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::isSameObject, vm_id, first, second)) return 0;
    return same_object(m, vm_id, first, second);
  }

  // Compares what the references denote, not their values: two references handed out separately
  // for element 5 are the same object, while element 5 and its table are not. Both must be live
  // and belong to vm_id, so a released reference is not even the same as itself. It neither locks
  // nor logs, which lets same_objects ask it many times under one lock.
  static BOOL same_object(Model& m, VmId vm_id, JOBJECT64 first, JOBJECT64 second)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(m.mutex) {
    auto a = m.references.find(first);
    auto b = m.references.find(second);
    if (a == m.references.end() || b == m.references.end()) return 0;
    return a->second.is_event == b->second.is_event && a->second.id == b->second.id &&
                   a->second.part == b->second.part && a->second.row == b->second.row &&
                   a->second.column == b->second.column && a->second.vm_id == vm_id && b->second.vm_id == vm_id
               ? 1
               : 0;
  }

  static BOOL same_objects(VmId vm_id, const JOBJECT64* first, const JOBJECT64* second, jint count,
                           std::uint8_t* same) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // One begin() for the whole batch: it counts as one call in the log, towards a failure rule
    // and towards a pending VM state, however many pairs it holds.
    if (m.begin(Entry::corvaneSameObjects, vm_id, count)) return 0;
    if (count < 0 || count > kCorvaneMaxSameObjects) return 0;
    // Null arrays are accepted for a count of 0, which succeeds without touching them. On every
    // failure `same` is left unwritten.
    if (count > 0 && (first == nullptr || second == nullptr || same == nullptr)) return 0;
    for (jint i = 0; i < count; ++i) same[i] = same_object(m, vm_id, first[i], second[i]) != 0 ? 1 : 0;
    return 1;
  }

  static BOOL getAccessibleContextFromHWND(JabHwnd window, VmId* vm_id, JOBJECT64* context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleContextFromHWND, static_cast<std::int64_t>(hwnd_to_u64(window)))) return 0;
    const Window* found = m.window_with(window);
    // Everything that can fail is tested before the reference is made; otherwise a failed call
    // would leave a live reference that nobody knows to release.
    if (found == nullptr || !found->live || !found->is_java || vm_id == nullptr || context == nullptr) return 0;
    *vm_id = found->vm_id;
    *context = m.reference_to_element(found->root, found->vm_id);
    return 1;
  }

  static JabHwnd getHWNDFromAccessibleContext(VmId vm_id, JOBJECT64 context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getHWNDFromAccessibleContext, vm_id, context)) return nullptr;
    auto it = m.references.find(context);
    if (it == m.references.end() || it->second.is_event || it->second.vm_id != vm_id) return nullptr;
    // Only the root element of a window leads to its handle: there is no walk up the tree, so a
    // child gets null. `live` is not tested, so the root of a closed window still leads to its
    // handle.
    for (const Window& window : m.windows) {
      if (window.root == it->second.id && window.vm_id == vm_id) return hwnd_from_u64(window.hwnd);
    }
    return nullptr;
  }

  static BOOL getAccessibleContextInfo(VmId vm_id, JOBJECT64 context, AccessibleContextInfo* info) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleContextInfo, vm_id, context)) return 0;
    if (info == nullptr) return 0;
    // Cells come first because element_at refuses references to parts. A table or header table
    // matches neither way and ends in failure, as only elements and single cells have information.
    if (const Target* target = m.target_at(vm_id, context);
        target != nullptr && (target->part == Part::kCell || target->part == Part::kHeaderCell)) {
      const TableModel& table = *m.elements[target->id].table;
      // Leaves every field not set below at zero, including the bounds, the children count and the
      // states. A cell therefore reports neither a position nor children.
      std::memset(info, 0, sizeof *info);
      const std::u16string& text =
          target->part == Part::kCell
              ? table.cells[static_cast<std::size_t>(target->row * table.columns + target->column)]
              : table.column_headers[static_cast<std::size_t>(target->column)];
      fill_field(info->name, MAX_STRING_SIZE, text);
      fill_field(info->role, SHORT_STRING_SIZE, u"table cell");
      fill_field(info->role_en_US, SHORT_STRING_SIZE, u"table cell");
      // Cells are numbered row by row: in a table of 3 columns, row 2, column 1 is 2 * 3 + 1 = 7.
      // A header cell has row 0, so its index is simply its column.
      info->indexInParent = target->row * table.columns + target->column;
      return 1;
    }
    const Element* element = m.element_at(vm_id, context);
    if (element == nullptr) return 0;
    // fill_field leaves the units after a short text alone. Zeroing the record keeps older content
    // out of them, and CompactInfo needs that to give back the same record.
    std::memset(info, 0, sizeof *info);
    fill_field(info->name, MAX_STRING_SIZE, element->name);
    fill_field(info->description, MAX_STRING_SIZE, element->description);
    fill_field(info->role, SHORT_STRING_SIZE, element->role);
    fill_field(info->role_en_US, SHORT_STRING_SIZE, element->role_en_US);
    // A child selected in its parent's selection reports the selected state, as Swing's do.
    std::u16string selected;
    // An Element does not carry its own id, so it is worked out from the distance to the start of
    // the vector; the same step recurs wherever an ElementId is needed from a pointer.
    const std::int32_t position = m.positions[element - m.elements.data()];
    if (element->parent && position >= 0) {
      // selected_children holds positions within the parent, not element ids, and is sorted, which
      // the binary search needs. addAccessibleSelectionFromContext keeps that order.
      const auto& chosen = m.elements[*element->parent].selected_children;
      if (std::binary_search(chosen.begin(), chosen.end(), position)) selected = u",selected";
    }
    fill_field(info->states, SHORT_STRING_SIZE, element->states + selected);
    fill_field(info->states_en_US, SHORT_STRING_SIZE, element->states_en_US + selected);
    // The optional overrides let a test make an element lie about its place or its number of
    // children. Without them the answers come from the tree. An override changes only what is
    // reported: getAccessibleChildFromContext still goes by the real list.
    info->indexInParent = element->index_in_parent.value_or(m.positions[element - m.elements.data()]);
    info->childrenCount = element->children_count.value_or(static_cast<std::int32_t>(element->children.size()));
    info->x = element->x;
    info->y = element->y;
    info->width = element->width;
    info->height = element->height;
    info->accessibleComponent = element->accessible_component;
    info->accessibleAction = element->accessible_action;
    info->accessibleSelection = element->accessible_selection;
    info->accessibleText = element->accessible_text;
    info->accessibleInterfaces = element->accessible_interfaces;
    return 1;
  }

  static JOBJECT64 getAccessibleChildFromContext(VmId vm_id, JOBJECT64 context, jint index) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleChildFromContext, vm_id, context, index)) return 0;
    const Element* element = m.element_at(vm_id, context);
    // Checked against the real children and not the reported count. If a test reports 5 children
    // for an element that has 2, indexes 2 to 4 fail here, like a child that vanished between two
    // calls.
    if (element == nullptr || index < 0 || static_cast<std::size_t>(index) >= element->children.size()) return 0;
    return m.reference_to_element(element->children[static_cast<std::size_t>(index)], vm_id);
  }

  // The deepest element below `parent` whose bounds hold the screen point:
  // at each level the first child (in child order) that holds it, as
  // Swing's getAccessibleAt answers. A fresh reference, or failure when not
  // even `parent` holds the point.
  static BOOL getAccessibleContextAt(VmId vm_id, JOBJECT64 parent, jint x, jint y, JOBJECT64* context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // y goes through uint32_t so that a negative value does not spread its sign over the half that
    // holds x. summary() takes the two apart again.
    if (m.begin(Entry::getAccessibleContextAt, vm_id, parent,
                (std::int64_t{x} << 32) | static_cast<std::uint32_t>(y))) {
      return 0;
    }
    const Element* element = m.element_at(vm_id, parent);
    if (element == nullptr || context == nullptr) return 0;
    auto holds = [&](const Element& e) {
      // The right and bottom edges are outside: with x = 10 and width = 5, the points 10 to 14 are
      // held and 15 is not. An element without width or height holds no point.
      return e.width > 0 && e.height > 0 && x >= e.x && y >= e.y && x - e.x < e.width && y - e.y < e.height;
    };
    if (!holds(*element)) return 0;
    ElementId found = static_cast<ElementId>(element - m.elements.data());
    // Each pass goes down one level and stops at the first child that holds the point; a pass that
    // finds none ends the search. If two siblings overlap, the earlier one wins, and the later
    // one's subtree is not looked at. A child reaching beyond its parent is found only for points
    // that the parent holds too.
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (ElementId child : m.elements[found].children) {
        if (child < m.elements.size() && holds(m.elements[child])) {
          found = child;
          deeper = true;
          break;
        }
      }
    }
    *context = m.reference_to_element(found, vm_id);
    return 1;
  }

  // The element requestFocus last focused (or set_focused named), when it
  // lies in the window's tree; a fresh reference.
  static BOOL getAccessibleContextWithFocus(JabHwnd window, VmId* vm_id, JOBJECT64* context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleContextWithFocus, static_cast<std::int64_t>(hwnd_to_u64(window)))) return 0;
    const Window* found = m.window_with(window);
    if (found == nullptr || !found->live || !found->is_java || vm_id == nullptr || context == nullptr) return 0;
    // A focus set by a test is not checked when it is set, so an id past the end is turned into a
    // failure here.
    if (!m.focused || *m.focused >= m.elements.size()) return 0;
    std::optional<ElementId> up = *m.focused;
    // Climbs from the focused element until it meets the window's root or runs out of parents. The
    // guard bounds the climb by the number of elements, so parents that form a loop in a test's
    // tree end in failure and not in an endless walk.
    for (std::size_t guard = 0; up && *up != found->root && guard <= m.elements.size(); ++guard) {
      up = m.elements[*up].parent;
    }
    if (!up || *up != found->root) return 0;
    *vm_id = found->vm_id;
    *context = m.reference_to_element(*m.focused, found->vm_id);
    return 1;
  }

  static JOBJECT64 getAccessibleParentFromContext(VmId vm_id, JOBJECT64 context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleParentFromContext, vm_id, context)) return 0;
    const Element* element = m.element_at(vm_id, context);
    // The root of a tree has no parent and gets 0, the same answer as a failed call.
    if (element == nullptr || !element->parent) return 0;
    return m.reference_to_element(*element->parent, vm_id);
  }

  static BOOL getAccessibleActions(VmId vm_id, JOBJECT64 context, AccessibleActions* actions) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleActions, vm_id, context)) return 0;
    const Element* element = m.element_at(vm_id, context);
    if (element == nullptr || actions == nullptr) return 0;
    // The count may be overridden and is not limited to MAX_ACTION_INFO, but only names that exist
    // and fit are written. The entries after those are left as the caller passed them.
    actions->actionsCount = element->actions_count.value_or(static_cast<std::int32_t>(element->actions.size()));
    const std::size_t filled = std::min<std::size_t>(MAX_ACTION_INFO, element->actions.size());
    for (std::size_t i = 0; i < filled; ++i) {
      fill_field(actions->actionInfo[i].name, SHORT_STRING_SIZE, element->actions[i]);
    }
    return 1;
  }

  static BOOL doAccessibleActions(VmId vm_id, JOBJECT64 context, AccessibleActionsToDo* to_do, jint* failure) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // The outcome is kept and not acted on at once, so that the request is recorded below even
    // when the call is made to fail. A null request is logged with count -1.
    const bool fail = m.begin(Entry::doAccessibleActions, vm_id, context, to_do ? to_do->actionsCount : -1);
    if (to_do == nullptr) return 0;
    // Takes the whole fixed field, with the NUL and the units behind it, so a test can also see
    // what the client left after the name. Only the first action is kept.
    m.last_action_request.assign(to_do->actions[0].name, to_do->actions[0].name + SHORT_STRING_SIZE);
    if (fail) {
      // A failure ordered by a test reports the index the test chose. The failures below report 0
      // for an unusable reference or count, or the index of the action that was not found.
      if (failure) *failure = m.action_failure_index;
      return 0;
    }
    Element* element = m.element_at(vm_id, context);
    if (element == nullptr || to_do->actionsCount < 0 || to_do->actionsCount > MAX_ACTIONS_TO_DO) {
      if (failure) *failure = 0;
      return 0;
    }
    for (jint i = 0; i < to_do->actionsCount; ++i) {
      const std::u16string requested = field_text(to_do->actions[i].name, SHORT_STRING_SIZE);
      // Known names are cut to the field size before comparing, because that is how
      // getAccessibleActions handed them out. Without this, a name longer than SHORT_STRING_SIZE
      // could never be requested.
      const auto known = std::find_if(element->actions.begin(), element->actions.end(), [&](const std::u16string& a) {
        return a.substr(0, std::min<std::size_t>(a.size(), SHORT_STRING_SIZE)) == requested;
      });
      // Actions ahead of the unknown one have already been carried out and stay recorded. For an
      // element that knows only "click", the request "click", "jump" records one click, sets
      // *failure to 1 and returns 0.
      if (known == element->actions.end()) {
        if (failure) *failure = i;
        return 0;
      }
      element->performed_actions.push_back(requested);
    }
    return 1;
  }

  static BOOL getAccessibleTextInfo(VmId vm_id, JOBJECT64 context, AccessibleTextInfo* info, jint x, jint y) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // The log gets the object and the point but not the VM, as summary() expects for this entry.
    if (m.begin(Entry::getAccessibleTextInfo, context, x, y)) return 0;
    const Element* element = m.element_at(vm_id, context);
    if (element == nullptr || info == nullptr) return 0;
    // A test can report a length that differs from the real text. The caret and the index at the
    // point are 0 whatever x and y are.
    info->charCount = element->char_count.value_or(static_cast<std::int32_t>(element->text.size()));
    info->caretIndex = 0;
    info->indexAtPoint = 0;
    return 1;
  }

  static BOOL getAccessibleTextRange(VmId vm_id, JOBJECT64 context, jint start, jint end, JabChar* text,
                                     std::int16_t len) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleTextRange, start, end, len)) return 0;
    const Element* element = m.element_at(vm_id, context);
    if (element == nullptr || text == nullptr || len <= 0 || start < 0 || end < start) return 0;
    std::size_t copied = 0;
    // len counts units including the NUL, so len = 4 leaves room for 3.
    const std::size_t room = static_cast<std::size_t>(len) - 1;
    // `end` is inclusive: start = 2, end = 4 copies units 2, 3 and 4 if they exist and fit. A
    // range reaching past the text is cut, and one starting past it succeeds with an empty string.
    for (std::size_t i = static_cast<std::size_t>(start);
         i <= static_cast<std::size_t>(end) && i < element->text.size() && copied < room; ++i) {
      text[copied++] = element->text[i];
    }
    text[copied] = 0;
    return 1;
  }

  static BOOL setTextContents(VmId vm_id, JOBJECT64 context, const JabChar* text) {
    Model& m = model();
    EventFP handler = nullptr;
    std::int64_t event = 0, source = 0;
    {
      MutexLock lock(m.mutex);
      if (m.begin(Entry::setTextContents, vm_id, context)) return 0;
      Element* element = m.element_at(vm_id, context);
      if (element == nullptr || text == nullptr || !element->accessible_text) return 0;
      std::size_t length = 0;
      while (text[length] != 0) ++length;
      element->text.assign(text, text + length);
      // Drops a length set by a test, so getAccessibleTextInfo reports the text that has just been
      // written.
      element->char_count.reset();
      handler = m.text_handler;
      // The two references are made only when there is a handler to receive them. Without one
      // nobody would release them, and live_references() would count them for good.
      if (handler != nullptr) {
        event = m.new_reference(Target{true, m.next_event_serial++, vm_id});
        source = m.reference_to_element(static_cast<ElementId>(element - m.elements.data()), vm_id);
      }
    }
    // Called after the lock is released, so the handler may call back into the bridge, for
    // instance to release the event. It runs before this call returns, on the caller's thread.
    if (handler != nullptr) handler(vm_id, event, source);
    return 1;
  }

  static BOOL requestFocus(VmId vm_id, JOBJECT64 context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::requestFocus, vm_id, context)) return 0;
    const Element* element = m.element_at(vm_id, context);
    if (element == nullptr) return 0;
    // An element that does not take focus still answers 1 but leaves the focus where it was, so a
    // client has to check the focus to learn what happened.
    if (element->takes_focus) m.focused = static_cast<ElementId>(element - m.elements.data());
    return 1;
  }

  // The container behind a reference and whether `index` names one of its
  // children.
  static Element* container(Model& m, VmId vm_id, JOBJECT64 context) ABSL_EXCLUSIVE_LOCKS_REQUIRED(m.mutex) {
    return m.element_at(vm_id, context);
  }
  static bool has_child(const Element& element, jint index) {
    return index >= 0 && static_cast<std::size_t>(index) < element.children.size();
  }

  static void addAccessibleSelectionFromContext(VmId vm_id, JOBJECT64 context, jint index) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // The call has no result, so a failure, a bad index or an element without selection just
    // leaves the selection unchanged. A client notices only by reading it again.
    if (m.begin(Entry::addAccessibleSelectionFromContext, vm_id, context, index)) return;
    Element* element = container(m, vm_id, context);
    if (element == nullptr || !element->accessible_selection || !has_child(*element, index)) return;
    auto& selected = element->selected_children;
    // The old choice is dropped only after the index has been found valid, so a bad request does
    // not lose it.
    if (element->single_selection) selected.clear();
    // Inserting at the lower bound keeps the positions sorted and free of duplicates, as the
    // binary searches need: {1, 4} with 3 added becomes {1, 3, 4}, and adding 3 again changes
    // nothing.
    auto at = std::lower_bound(selected.begin(), selected.end(), index);
    if (at == selected.end() || *at != index) selected.insert(at, index);
  }

  static void removeAccessibleSelectionFromContext(VmId vm_id, JOBJECT64 context, jint index) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::removeAccessibleSelectionFromContext, vm_id, context, index)) return;
    Element* element = container(m, vm_id, context);
    if (element == nullptr || !element->accessible_selection) return;
    // The index is not checked against the children: one that is not selected is simply not found.
    std::erase(element->selected_children, index);
  }

  static void clearAccessibleSelectionFromContext(VmId vm_id, JOBJECT64 context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::clearAccessibleSelectionFromContext, vm_id, context)) return;
    Element* element = container(m, vm_id, context);
    if (element == nullptr || !element->accessible_selection) return;
    element->selected_children.clear();
  }

  static jint getAccessibleSelectionCountFromContext(VmId vm_id, JOBJECT64 context) {
    Model& m = model();
    MutexLock lock(m.mutex);
    // -1 marks a failed call or an element without selection, as 0 already means that nothing is
    // selected.
    if (m.begin(Entry::getAccessibleSelectionCountFromContext, vm_id, context)) return -1;
    const Element* element = container(m, vm_id, context);
    if (element == nullptr || !element->accessible_selection) return -1;
    return static_cast<jint>(element->selected_children.size());
  }

  static JOBJECT64 getAccessibleSelectionFromContext(VmId vm_id, JOBJECT64 context, jint index) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleSelectionFromContext, vm_id, context, index)) return 0;
    const Element* element = container(m, vm_id, context);
    if (element == nullptr || !element->accessible_selection || index < 0 ||
        static_cast<std::size_t>(index) >= element->selected_children.size()) {
      return 0;
    }
    // `index` counts within the selection, not among the children: with {1, 4} selected, index 1
    // stands for child 4.
    const jint child = element->selected_children[static_cast<std::size_t>(index)];
    // The children may have changed since the selection was made, so a stored position is checked
    // again before it is used.
    if (!has_child(*element, child)) return 0;
    return m.reference_to_element(element->children[static_cast<std::size_t>(child)], vm_id);
  }

  static BOOL isAccessibleChildSelectedFromContext(VmId vm_id, JOBJECT64 context, jint index) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::isAccessibleChildSelectedFromContext, vm_id, context, index)) return 0;
    const Element* element = container(m, vm_id, context);
    if (element == nullptr || !element->accessible_selection) return 0;
    return std::binary_search(element->selected_children.begin(), element->selected_children.end(), index) ? 1 : 0;
  }

  // Shared by the three value entry points. `field` picks the text, and `entry` keeps their log
  // lines and failure rules apart, so one can be made to fail while the others still answer. Null
  // `value` and a len below 1 are refused, as not even the NUL would fit.
  static BOOL value_text(Entry entry, VmId vm_id, JOBJECT64 context, JabChar* value, std::int16_t len,
                         std::u16string ValueModel::*field) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(entry, vm_id, context, len)) return 0;
    const Element* element = m.element_at(vm_id, context);
    if (element == nullptr || !element->value || value == nullptr || len <= 0) return 0;
    const std::u16string& text = (*element->value).*field;
    // One unit is kept for the NUL, so len = 4 passes on at most 3 units. A cut text still counts
    // as success.
    const std::size_t count = std::min(static_cast<std::size_t>(len) - 1, text.size());
    std::copy_n(text.data(), count, value);
    value[count] = 0;
    return 1;
  }
  static BOOL getCurrentAccessibleValueFromContext(VmId vm_id, JOBJECT64 context, JabChar* value, std::int16_t len) {
    return value_text(Entry::getCurrentAccessibleValueFromContext, vm_id, context, value, len, &ValueModel::current);
  }
  static BOOL getMinimumAccessibleValueFromContext(VmId vm_id, JOBJECT64 context, JabChar* value, std::int16_t len) {
    return value_text(Entry::getMinimumAccessibleValueFromContext, vm_id, context, value, len, &ValueModel::minimum);
  }
  static BOOL getMaximumAccessibleValueFromContext(VmId vm_id, JOBJECT64 context, JabChar* value, std::int16_t len) {
    return value_text(Entry::getMaximumAccessibleValueFromContext, vm_id, context, value, len, &ValueModel::maximum);
  }

  static BOOL getAccessibleTableInfo(VmId vm_id, JOBJECT64 context, AccessibleTableInfo* info) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleTableInfo, vm_id, context)) return 0;
    const Element* element = m.element_at(vm_id, context);
    if (element == nullptr || !element->table || info == nullptr) return 0;
    const auto id = static_cast<ElementId>(element - m.elements.data());
    const TableModel& table = *element->table;
    // A table without a caption or summary gets 0 there. Together with the two references below, a
    // success hands out between two and four fresh references, each of which the caller has to
    // release.
    info->caption = table.caption ? m.reference_to_element(*table.caption, vm_id) : 0;
    info->summary = table.summary ? m.reference_to_element(*table.summary, vm_id) : 0;
    info->rowCount = table.rows;
    info->columnCount = table.columns;
    info->accessibleContext = m.reference_to_element(id, vm_id);
    // Only this reference, or the header table's, is accepted by getAccessibleTableCellInfo. The
    // one in accessibleContext denotes the plain element and is refused there.
    info->accessibleTable = m.new_reference(Target{false, id, vm_id, Part::kTable});
    return 1;
  }

  static BOOL getAccessibleTableColumnHeader(VmId vm_id, JOBJECT64 context, AccessibleTableInfo* info) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleTableColumnHeader, vm_id, context)) return 0;
    const Element* element = m.element_at(vm_id, context);
    // A table without column headers fails instead of answering an empty header table.
    if (element == nullptr || !element->table || element->table->column_headers.empty() || info == nullptr) {
      return 0;
    }
    const auto id = static_cast<ElementId>(element - m.elements.data());
    info->caption = 0;
    info->summary = 0;
    info->rowCount = 1;
    info->columnCount = static_cast<jint>(element->table->column_headers.size());
    info->accessibleContext = m.reference_to_element(id, vm_id);
    // The headers pose as a table of one row. The part kHeaderTable is what makes
    // getAccessibleTableCellInfo read the headers and not the body for this reference.
    info->accessibleTable = m.new_reference(Target{false, id, vm_id, Part::kHeaderTable});
    return 1;
  }

  static BOOL getAccessibleTableCellInfo(VmId vm_id, JOBJECT64 table_reference, jint row, jint column,
                                         AccessibleTableCellInfo* info) {
    Model& m = model();
    MutexLock lock(m.mutex);
    if (m.begin(Entry::getAccessibleTableCellInfo, vm_id, table_reference,
                static_cast<std::int64_t>(row) * 65536 + column))
      return 0;
    const Target* target = m.target_at(vm_id, table_reference);
    if (target == nullptr || info == nullptr || !m.elements[target->id].table) return 0;
    const TableModel& table = *m.elements[target->id].table;
    const bool header = target->part == Part::kHeaderTable;
    if (!header && target->part != Part::kTable) return 0;
    const jint rows = header ? 1 : table.rows;
    const jint columns = header ? static_cast<jint>(table.column_headers.size()) : table.columns;
    if (row < 0 || column < 0 || row >= rows || column >= columns) return 0;
    // getAccessibleContextInfo later indexes `cells` with the row and column stored in the
    // reference and does not check them again, so no cell reference may be made for a table whose
    // cells do not match its size.
    if (!header && table.cells.size() != static_cast<std::size_t>(table.rows * table.columns)) return 0;
    const std::size_t index = static_cast<std::size_t>(row * columns + column);
    // Cells have no element of their own. The reference names the table's element plus part, row
    // and column, and so stays meaningful without a list of cells that were handed out.
    info->accessibleContext =
        m.new_reference(Target{false, target->id, vm_id, header ? Part::kHeaderCell : Part::kCell, row, column});
    info->index = static_cast<jint>(index);
    info->row = row;
    info->column = column;
    info->rowExtent = 1;
    info->columnExtent = 1;
    // `selected` may be shorter than the table; cells beyond its end count as not selected. Header
    // cells are never selected, as its indexes belong to the body.
    info->isSelected = !header && index < table.selected.size() && table.selected[index] ? 1 : 0;
    return 1;
  }

  static jint getEventsWaiting() {
    Model& m = model();
    MutexLock lock(m.mutex);
    m.note(Entry::getEventsWaiting);
    return 0;
  }
};

// An entry point the model does not implement is logged and answers its
// failure value.
void note_unimplemented(Entry entry) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // Logged only: failure rules, throws and holds armed for an entry point that Impl lacks have no
  // effect.
  m.note(entry);
}

// Dispatches to Impl when it implements the entry point.
#define FAKE_DISPATCH(entry, Wrapper, Ret, params, args, default_value) \
  template <class I>                                                    \
  Ret dispatch_##entry params {                                         \
    if constexpr (requires { I::entry args; }) {                        \
      return I::entry args;                                             \
    } else {                                                            \
      note_unimplemented(Entry::entry);                                 \
      return Ret(default_value);                                        \
    }                                                                   \
  }
CORVANE_JAB_ENTRY_POINTS(FAKE_DISPATCH)
#undef FAKE_DISPATCH

// The handler's view of a test's text: the same units (and the same
// pointer, so an unterminated buffer stays unterminated). On Windows bridge
// strings are wchar_t, another 16-bit type.
const JabChar* bridge_text(const char16_t* text) {
  // Makes sure that both types have the same width, without which the cast below would regroup the
  // units.
  static_assert(sizeof(JabChar) == sizeof(char16_t));
  return reinterpret_cast<const JabChar*>(text);
}

// Shared by the events that carry an old and a new text. The handler is picked and the references
// are made under the lock, and the handler is called without it, since it may call back into the
// bridge. The references in the result are the handler's to release; the test uses them to check
// that it did.
FiredEvent fire_text_kind(EventKind kind, ElementId source, const char16_t* old_value, const char16_t* new_value,
                          std::int32_t vm_id) {
  Model& m = model();
  PropertyTextChangeFP handler = nullptr;
  FiredEvent fired;
  {
    MutexLock lock(m.mutex);
    switch (kind) {
      case EventKind::kName:
        handler = m.name_handler;
        break;
      case EventKind::kDescription:
        handler = m.description_handler;
        break;
      case EventKind::kTableModel:
        handler = m.table_model_handler;
        break;
      case EventKind::kValue:
        handler = m.value_handler;
        break;
      // kState lands here, and so would any kind that has no case above.
      default:
        handler = m.state_handler;
        break;
    }
    // Leaves before any reference is made, so an event nobody listens to does not count as a leak.
    // `delivered` keeps its default and tells the test.
    if (handler == nullptr) return fired;
    m.checked(source);
    fired.delivered = true;
    fired.event = m.new_reference(Target{true, m.next_event_serial++, vm_id});
    fired.source = m.reference_to_element(source, vm_id);
  }
  handler(vm_id, fired.event, fired.source, bridge_text(old_value), bridge_text(new_value));
  return fired;
}

}  // namespace

// ---- Control API ------------------------------------------------------------

void set_vm_state(std::optional<std::int32_t> state) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.vm_state = state;
  // Cancels a change still pending from set_vm_state_after_calls, which would otherwise overwrite
  // the state set here some calls later.
  m.vm_state_countdown = 0;
}

void set_vm_state_after_calls(int n, std::int32_t state) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // The current state stays in force until n calls have gone through begin(). With n = 0 nothing
  // is pending and `state` is never applied.
  m.vm_state_countdown = n;
  m.pending_vm_state = state;
}

// Gives each test an empty model. The handlers stay registered and the counters for references and
// event serials go on, so a reference kept from an earlier test is unknown to the new model and
// cannot denote one of its elements by accident.
void reset() {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.elements.clear();
  m.positions.clear();
  m.windows.clear();
  m.versions = kLiveJvmVersions;
  m.display_name.reset();
  m.vm_state.reset();
  m.vm_state_countdown = 0;
  m.references.clear();
  m.bad_releases = 0;
  m.log.clear();
  m.log_enabled = true;
  m.rules = {};
  m.last_action_request.clear();
  m.windows_run_calls = 0;
  m.action_failure_index = 0;
  m.subtree_node_limit = 0;
  m.focused.reset();
  m.closed_windows.clear();
  m.posted_keys.clear();
  m.posted_clicks.clear();
  // Calls still waiting are let go. They find the model already emptied, since they cannot take
  // the lock back before this function ends.
  m.held.reset();
  m.hold_changed.notify_all();
}

ElementId add_element(Element element) {
  Model& m = model();
  MutexLock lock(m.mutex);
  const auto id = static_cast<ElementId>(m.elements.size());
  // Copied before the element is moved into the vector, because the loop below still needs the
  // list.
  const std::vector<ElementId> children = element.children;
  m.elements.push_back(std::move(element));
  // `positions` must grow together with `elements`, and before renumber_children runs, which skips
  // ids it has no slot for.
  m.positions.push_back(-1);
  // Children named here must already exist or checked() aborts, so a tree is built from the leaves
  // up, or by adding children later with add_child.
  for (ElementId child : children) m.checked(child).parent = id;
  m.renumber_children(id);
  return id;
}

void add_child(ElementId parent, ElementId child, std::optional<std::size_t> position) {
  Model& m = model();
  MutexLock lock(m.mutex);
  auto& children = m.checked(parent).children;
  m.checked(child).parent = parent;
  // A position equal to the number of children is still valid and inserts at the end; one beyond
  // it, or none, appends. Only an insertion moves later children, so only it renumbers the whole
  // list, and appending to a wide parent stays cheap.
  if (position && *position <= children.size()) {
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(*position), child);
    m.renumber_children(parent);
  } else {
    children.push_back(child);
    m.positions[child] = static_cast<std::int32_t>(children.size() - 1);
  }
}

void remove_child(ElementId parent, ElementId child) {
  Model& m = model();
  MutexLock lock(m.mutex);
  auto& children = m.checked(parent).children;
  children.erase(std::remove(children.begin(), children.end(), child), children.end());
  Element& removed = m.checked(child);
  // If the child has meanwhile been given to another parent, that link and its position there are
  // kept.
  if (removed.parent == parent) {
    removed.parent.reset();
    m.positions[child] = -1;
  }
  m.renumber_children(parent);
}

void set_name(ElementId element, std::u16string name) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.checked(element).name = std::move(name);
}

void set_text(ElementId element, std::u16string text) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // Changes the text without an event. A length set through char_count stays in force, unlike
  // after setTextContents.
  m.checked(element).text = std::move(text);
}

void update_element(ElementId element, const std::function<void(Element&)>& change) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // Runs with the model's lock held, so the function should work on the element it is given and
  // not call the bridge or the control functions.
  change(m.checked(element));
  // The function may have rewritten the list of children, so their positions are brought up to
  // date. The parent links of the children are not touched.
  m.renumber_children(element);
}

Element element(ElementId element) {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.checked(element);
}

std::size_t element_count() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.elements.size();
}

std::int64_t reference_to(ElementId element, std::int32_t vm_id) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // Called only for its check: an id that was never made aborts here instead of yielding a
  // reference that leads nowhere.
  m.checked(element);
  return m.reference_to_element(element, vm_id);
}

std::optional<ElementId> element_of(std::int64_t reference) {
  Model& m = model();
  MutexLock lock(m.mutex);
  auto it = m.references.find(reference);
  // Events, tables and cells give nullopt, so a test cannot take a reference to a table for one to
  // its element. The VM is not compared.
  if (it == m.references.end() || it->second.is_event || it->second.part != Part::kElement) return std::nullopt;
  return static_cast<ElementId>(it->second.id);
}

void add_window(Window window) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.windows.push_back(std::move(window));
}

void set_window_live(std::uint64_t hwnd, bool live) {
  Model& m = model();
  MutexLock lock(m.mutex);
  if (Window* window = m.window_with(hwnd_from_u64(hwnd))) window->live = live;
}

void remove_window(std::uint64_t hwnd) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // The elements below the window's root stay, and so do references to them; only the handle
  // becomes unknown.
  std::erase_if(m.windows, [&](const Window& window) { return window.hwnd == hwnd; });
}

void set_version_strings(VersionStrings versions) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.versions = std::move(versions);
}

void set_display_name(std::optional<std::string> name) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.display_name = std::move(name);
}

std::vector<Call> calls() {
  Model& m = model();
  MutexLock lock(m.mutex);
  std::vector<Call> out;
  out.reserve(m.log.size());
  for (const RawCall& call : m.log) out.push_back(formatted(call));
  return out;
}

std::vector<Call> calls_of(std::string_view entry) {
  Model& m = model();
  MutexLock lock(m.mutex);
  std::vector<Call> selected;
  for (const RawCall& call : m.log) {
    // An entry name that does not exist selects nothing and raises no error, so a typo in a test
    // looks like a call that never happened. The same goes for call_count().
    if (entry == kEntryNames[static_cast<std::size_t>(call.entry)]) selected.push_back(formatted(call));
  }
  return selected;
}

std::size_t call_count(std::string_view entry) {
  Model& m = model();
  MutexLock lock(m.mutex);
  return static_cast<std::size_t>(std::count_if(m.log.begin(), m.log.end(), [&](const RawCall& call) {
    return entry == kEntryNames[static_cast<std::size_t>(call.entry)];
  }));
}

void clear_calls() {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.log.clear();
}

void set_call_log_enabled(bool enabled) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.log_enabled = enabled;
}

std::u16string last_action_request() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.last_action_request;
}

int windows_run_calls() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.windows_run_calls;
}

bool fail_always(std::string_view entry) {
  const auto found = entry_named(entry);
  if (!found) return false;
  Model& m = model();
  MutexLock lock(m.mutex);
  // Replaces the whole rule, so a countdown or a throw armed earlier for this entry is gone.
  m.rules[static_cast<std::size_t>(*found)] = FailureRule{true, 0};
  return true;
}

bool fail_nth_call(std::string_view entry, int n) {
  const auto found = entry_named(entry);
  // n counts from 1, the next call. 0 is refused because it is the value of a countdown that is
  // switched off.
  if (!found || n < 1) return false;
  Model& m = model();
  MutexLock lock(m.mutex);
  m.rules[static_cast<std::size_t>(*found)] = FailureRule{false, n};
  return true;
}

bool hold_calls(std::string_view entry) {
  const std::optional<Entry> found = entry_named(entry);
  if (!found) return false;
  Model& m = model();
  MutexLock lock(m.mutex);
  // Only one entry can be held at a time. Holding another one replaces the first, and the
  // notification lets the calls of the first go on.
  m.held = *found;
  m.hold_changed.notify_all();
  return true;
}

bool wait_for_held_call(std::chrono::milliseconds timeout) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // Returns at once if a call is already waiting, and false if none arrived in time. A test that
  // calls this before release_held_calls knows that the call is really inside the bridge.
  return m.hold_changed.wait_for(m.mutex, timeout, [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS { return m.holding > 0; });
}

void release_held_calls() {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.held.reset();
  m.hold_changed.notify_all();
}

bool throw_on_next_call(std::string_view entry) {
  const std::optional<Entry> found = entry_named(entry);
  if (!found) return false;
  Model& m = model();
  MutexLock lock(m.mutex);
  // Sets only this flag, so a countdown or `always` in the same rule stays armed and applies to
  // the calls after the one that throws.
  m.rules[static_cast<std::size_t>(*found)].throw_next = true;
  return true;
}

void clear_failures() {
  Model& m = model();
  MutexLock lock(m.mutex);
  // Also drops pending throws. A VM state and a held entry are not part of the rules and stay.
  m.rules = {};
}

void set_subtree_node_limit(std::int32_t limit) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.subtree_node_limit = limit;
}

void set_action_failure_index(std::int32_t index) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.action_failure_index = index;
}

void set_focused(std::optional<ElementId> element) {
  Model& m = model();
  MutexLock lock(m.mutex);
  m.focused = element;
}

std::optional<ElementId> focused_element() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.focused;
}

std::vector<std::uint64_t> closed_windows() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.closed_windows;
}

std::vector<PostedKeys> posted_keys() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.posted_keys;
}

std::vector<PostedClick> posted_clicks() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.posted_clicks;
}

std::size_t live_references() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.references.size();
}

std::size_t bad_releases() {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.bad_releases;
}

bool is_live(std::int64_t reference) {
  Model& m = model();
  MutexLock lock(m.mutex);
  return m.references.contains(reference);
}

bool has_handler(EventKind kind) {
  Model& m = model();
  MutexLock lock(m.mutex);
  // Has no default, so a compiler that checks enum switches can point out a kind added later and
  // not handled here.
  switch (kind) {
    case EventKind::kName:
      return m.name_handler != nullptr;
    case EventKind::kDescription:
      return m.description_handler != nullptr;
    case EventKind::kState:
      return m.state_handler != nullptr;
    case EventKind::kText:
      return m.text_handler != nullptr;
    case EventKind::kChild:
      return m.child_handler != nullptr;
    case EventKind::kVisibleData:
      return m.visible_data_handler != nullptr;
    case EventKind::kSelection:
      return m.selection_handler != nullptr;
    case EventKind::kActiveDescendant:
      return m.active_descendant_handler != nullptr;
    case EventKind::kTableModel:
      return m.table_model_handler != nullptr;
    case EventKind::kValue:
      return m.value_handler != nullptr;
    case EventKind::kJavaShutdown:
      return m.shutdown_handler != nullptr;
    case EventKind::kFocusGained:
      return m.focus_gained_handler != nullptr;
    case EventKind::kMouseClicked:
      return m.mouse_clicked_handler != nullptr;
    case EventKind::kCaret:
      return m.caret_handler != nullptr;
    case EventKind::kKeyPressed:
      return m.key_pressed_handler != nullptr;
  }
  return false;
}

FiredEvent fire_name_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                            std::int32_t vm_id) {
  return fire_text_kind(EventKind::kName, source, old_value, new_value, vm_id);
}

FiredEvent fire_description_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                                   std::int32_t vm_id) {
  return fire_text_kind(EventKind::kDescription, source, old_value, new_value, vm_id);
}

FiredEvent fire_state_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                             std::int32_t vm_id) {
  return fire_text_kind(EventKind::kState, source, old_value, new_value, vm_id);
}

// Shared by the events that carry nothing but their source. It keeps the same order as
// fire_text_kind: handler first, then references, then the call without the lock.
FiredEvent fire_plain_kind(EventKind kind, ElementId source, std::int32_t vm_id) {
  Model& m = model();
  EventFP handler = nullptr;
  FiredEvent fired;
  {
    MutexLock lock(m.mutex);
    // Text changes are the fallback, so a kind that is not named here would go to the text
    // handler.
    handler = kind == EventKind::kVisibleData    ? m.visible_data_handler
              : kind == EventKind::kSelection    ? m.selection_handler
              : kind == EventKind::kFocusGained  ? m.focus_gained_handler
              : kind == EventKind::kMouseClicked ? m.mouse_clicked_handler
                                                 : m.text_handler;
    if (handler == nullptr) return fired;
    m.checked(source);
    fired.delivered = true;
    fired.event = m.new_reference(Target{true, m.next_event_serial++, vm_id});
    fired.source = m.reference_to_element(source, vm_id);
  }
  handler(vm_id, fired.event, fired.source);
  return fired;
}

FiredEvent fire_object_kind(EventKind kind, ElementId source, std::optional<ElementId> old_child,
                            std::optional<ElementId> new_child, std::int32_t vm_id) {
  Model& m = model();
  PropertyObjectChangeFP handler = nullptr;
  FiredEvent fired;
  {
    MutexLock lock(m.mutex);
    handler = kind == EventKind::kActiveDescendant ? m.active_descendant_handler : m.child_handler;
    if (handler == nullptr) return fired;
    m.checked(source);
    fired.delivered = true;
    fired.event = m.new_reference(Target{true, m.next_event_serial++, vm_id});
    fired.source = m.reference_to_element(source, vm_id);
    // Each child gets a reference of its own, so one event can hand the handler four references to
    // release. A child that is absent leaves the field at its default, and that value is what the
    // handler is passed.
    if (old_child) {
      m.checked(*old_child);
      fired.old_child = m.reference_to_element(*old_child, vm_id);
    }
    if (new_child) {
      m.checked(*new_child);
      fired.new_child = m.reference_to_element(*new_child, vm_id);
    }
  }
  handler(vm_id, fired.event, fired.source, fired.old_child, fired.new_child);
  return fired;
}

FiredEvent fire_text_change(ElementId source, std::int32_t vm_id) {
  return fire_plain_kind(EventKind::kText, source, vm_id);
}

FiredEvent fire_child_change(ElementId source, std::optional<ElementId> old_child, std::optional<ElementId> new_child,
                             std::int32_t vm_id) {
  return fire_object_kind(EventKind::kChild, source, old_child, new_child, vm_id);
}

FiredEvent fire_visible_data_change(ElementId source, std::int32_t vm_id) {
  return fire_plain_kind(EventKind::kVisibleData, source, vm_id);
}

FiredEvent fire_selection_change(ElementId source, std::int32_t vm_id) {
  return fire_plain_kind(EventKind::kSelection, source, vm_id);
}

FiredEvent fire_active_descendant_change(ElementId source, std::optional<ElementId> old_descendant,
                                         std::optional<ElementId> new_descendant, std::int32_t vm_id) {
  return fire_object_kind(EventKind::kActiveDescendant, source, old_descendant, new_descendant, vm_id);
}

FiredEvent fire_table_model_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                                   std::int32_t vm_id) {
  return fire_text_kind(EventKind::kTableModel, source, old_value, new_value, vm_id);
}

FiredEvent fire_value_change(ElementId source, const char16_t* old_value, const char16_t* new_value,
                             std::int32_t vm_id) {
  return fire_text_kind(EventKind::kValue, source, old_value, new_value, vm_id);
}

FiredEvent fire_focus_gained(ElementId source, std::int32_t vm_id) {
  return fire_plain_kind(EventKind::kFocusGained, source, vm_id);
}

FiredEvent fire_mouse_clicked(ElementId source, std::int32_t vm_id) {
  return fire_plain_kind(EventKind::kMouseClicked, source, vm_id);
}

FiredEvent fire_caret_change(ElementId source, std::int32_t old_position, std::int32_t new_position,
                             std::int32_t vm_id) {
  Model& m = model();
  PropertyCaretChangeFP handler = nullptr;
  FiredEvent fired;
  {
    MutexLock lock(m.mutex);
    handler = m.caret_handler;
    // As for the other events, no handler means no references and an undelivered result. The two
    // positions are passed on as given and not compared with the source's text.
    if (handler == nullptr) return fired;
    m.checked(source);
    fired.delivered = true;
    fired.event = m.new_reference(Target{true, m.next_event_serial++, vm_id});
    fired.source = m.reference_to_element(source, vm_id);
  }
  handler(vm_id, fired.event, fired.source, old_position, new_position);
  return fired;
}

FiredEvent fire_key_pressed(ElementId source, std::int32_t virtual_key, std::int32_t modifiers, std::int32_t vm_id) {
  Model& m = model();
  jabapi::CorvaneKeyPressedFP handler = nullptr;
  FiredEvent fired;
  {
    MutexLock lock(m.mutex);
    handler = m.key_pressed_handler;
    if (handler == nullptr) return fired;
    m.checked(source);
    fired.delivered = true;
    fired.event = m.new_reference(Target{true, m.next_event_serial++, vm_id});
    fired.source = m.reference_to_element(source, vm_id);
  }
  // The key code and modifiers go to the handler unchanged. The handler comes from
  // corvaneSetKeyPressedFP, which has no entry in the log.
  handler(vm_id, fired.event, fired.source, virtual_key, modifiers);
  return fired;
}

bool fire_java_shutdown(std::int32_t vm_id) {
  Model& m = model();
  JavaShutdownFP handler = nullptr;
  {
    MutexLock lock(m.mutex);
    handler = m.shutdown_handler;
  }
  // A shutdown has no source and no event object, so there are no references to make. It also
  // leaves the VM state alone: a test that wants later calls to fail has to set that itself.
  if (handler == nullptr) return false;
  handler(vm_id);
  return true;
}

namespace {

// Closes a window as the JVM would, in contrast to corvaneCloseWindow, which is the client's
// request: it is not added to closed_windows, the root loses its visible and showing states, and a
// state change is fired. With only_holders the event is fired only if the client holds a reference
// to the root.
FiredEvent close_window_telling(std::uint64_t hwnd, bool only_holders) {
  Model& m = model();
  ElementId root = 0;
  std::int32_t vm_id = kDefaultVmId;
  bool held = false;
  {
    MutexLock lock(m.mutex);
    Window* window = m.window_with(hwnd_from_u64(hwnd));
    if (window == nullptr) std::abort();  // a test closed a window it never added
    window->live = false;
    root = window->root;
    vm_id = window->vm_id;
    // Has to be settled before the event is fired, because firing makes a reference to the root
    // itself and would make the answer always true. Only plain element references of the window's
    // own VM count.
    for (const auto& [reference, target] : m.references) {
      if (!target.is_event && target.part == Part::kElement && target.id == root && target.vm_id == vm_id) held = true;
    }
    Element& element = m.checked(root);
    for (std::u16string* states : {&element.states, &element.states_en_US}) {
      std::u16string kept;
      std::size_t begin = 0;
      // Takes one name between commas per pass. For "enabled,visible,showing" begin is 0, then 8,
      // then 16; the last name ends at 23, so begin becomes 24, passes the size and ends the loop
      // with "enabled" kept. Empty names are dropped, so no stray commas remain.
      while (begin <= states->size()) {
        std::size_t end = states->find(u',', begin);
        if (end == std::u16string::npos) end = states->size();
        const std::u16string state = states->substr(begin, end - begin);
        if (!state.empty() && state != u"showing" && state != u"visible" && state != u"SHOWING" &&
            state != u"VISIBLE") {
          if (!kept.empty()) kept += u',';
          kept += state;
        }
        begin = end + 1;
      }
      *states = std::move(kept);
    }
  }
  // By now the window is closed and its states are changed, whether or not the event goes out.
  if (only_holders && !held) return {};
  // fire_text_kind takes the lock itself, so it is called after the block above has released it.
  return fire_text_kind(EventKind::kState, root, u"visible", u"", vm_id);
}

}  // namespace

FiredEvent close_window(std::uint64_t hwnd) { return close_window_telling(hwnd, false); }

FiredEvent close_window_told_to_holders(std::uint64_t hwnd) { return close_window_telling(hwnd, true); }

}  // namespace fake_bridge

// ---- Exports ------------------------------------------------------------------

#define FAKE_EXPORT(entry, Wrapper, Ret, params, args, default_value) \
  extern "C" FAKE_BRIDGE_API Ret entry params { return fake_bridge::dispatch_##entry<fake_bridge::Impl> args; }

// Written by hand because Windows_run is not part of the X-macro's list.
extern "C" FAKE_BRIDGE_API void Windows_run() { fake_bridge::Impl::Windows_run(); }
CORVANE_JAB_ENTRY_POINTS(FAKE_EXPORT)
#undef FAKE_EXPORT

extern "C" FAKE_BRIDGE_API int fakeBridgeWindowsRunCalls() { return fake_bridge::windows_run_calls(); }

extern "C" FAKE_BRIDGE_API void corvaneEnumWindows(jabapi::CorvaneEnumWindowsProc proc, void* user) {
  using namespace fake_bridge;
  // The handles are copied first so that the callback may add or remove windows without disturbing
  // the walk. One removed meanwhile is still reported, as a handle that corvaneIsWindow denies.
  std::vector<std::uint64_t> handles;
  {
    Model& m = model();
    MutexLock lock(m.mutex);
    m.note(Entry::corvaneEnumWindows);
    // Windows that are no longer live are listed too; corvaneIsWindow tells them apart.
    for (const Window& window : m.windows) handles.push_back(window.hwnd);
  }
  // The callback runs without the lock: it calls back into the fake.
  for (std::uint64_t hwnd : handles) {
    // The callback stops the walk by returning 0.
    if (proc(jabapi::hwnd_from_u64(hwnd), user) == 0) break;
  }
}

extern "C" FAKE_BRIDGE_API jabapi::BOOL corvaneIsWindow(jabapi::JabHwnd window) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  // The queries about windows use note(), so failure rules and VM states do not reach them: a
  // window can still be looked at while its VM does not answer.
  m.note(Entry::corvaneIsWindow, static_cast<std::int64_t>(jabapi::hwnd_to_u64(window)));
  const Window* found = m.window_with(window);
  return found != nullptr && found->live ? 1 : 0;
}

extern "C" FAKE_BRIDGE_API jabapi::jint corvaneGetWindowTextLength(jabapi::JabHwnd window) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  m.note(Entry::corvaneGetWindowTextLength, static_cast<std::int64_t>(jabapi::hwnd_to_u64(window)));
  const Window* found = m.window_with(window);
  // An unknown or closed window and an empty title all give 0.
  if (found == nullptr || !found->live) return 0;
  return static_cast<jabapi::jint>(found->title.size());
}

extern "C" FAKE_BRIDGE_API jabapi::jint corvaneGetWindowText(jabapi::JabHwnd window, jabapi::JabChar* buffer,
                                                             jabapi::jint capacity) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  m.note(Entry::corvaneGetWindowText, static_cast<std::int64_t>(jabapi::hwnd_to_u64(window)));
  if (buffer == nullptr || capacity <= 0) return 0;
  const Window* found = m.window_with(window);
  if (found == nullptr || !found->live) {
    // Leaves an empty string behind, so a caller that ignores the result does not read what was in
    // the buffer before.
    buffer[0] = 0;
    return 0;
  }
  // capacity includes the NUL: with capacity 5, "Hello" is passed on as "Hell" and the result is
  // 4, the number of units copied and not the full length.
  const std::size_t count = std::min(static_cast<std::size_t>(capacity - 1), found->title.size());
  std::copy_n(found->title.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<jabapi::jint>(count);
}

extern "C" FAKE_BRIDGE_API jabapi::BOOL corvaneCloseWindow(jabapi::JabHwnd window) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  if (m.begin(Entry::corvaneCloseWindow, static_cast<std::int64_t>(jabapi::hwnd_to_u64(window)))) return 0;
  Window* found = m.window_with(window);
  if (found == nullptr || !found->live || !found->is_java) return 0;
  found->live = false;
  // Records the request for closed_windows(). No event is fired and the root keeps its states; a
  // test that wants the JVM's side of a closing uses close_window.
  m.closed_windows.push_back(found->hwnd);
  return 1;
}

extern "C" FAKE_BRIDGE_API jabapi::BOOL corvanePostKeys(jabapi::JabHwnd window, const jabapi::CorvaneKeyStroke* strokes,
                                                        jabapi::jint count) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  if (m.begin(Entry::corvanePostKeys, static_cast<std::int64_t>(jabapi::hwnd_to_u64(window)), count)) return 0;
  const Window* found = m.window_with(window);
  if (found == nullptr || !found->live || strokes == nullptr || count <= 0) return 0;
  // The strokes are copied, so the caller's array need not outlive the call. Nothing is typed
  // anywhere: no element changes, and the test reads the strokes back through posted_keys().
  m.posted_keys.push_back(PostedKeys{found->hwnd, std::vector<jabapi::CorvaneKeyStroke>(strokes, strokes + count)});
  return 1;
}

extern "C" FAKE_BRIDGE_API jabapi::BOOL corvanePostClick(jabapi::JabHwnd window,
                                                         const jabapi::CorvaneMouseClick* click) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  if (m.begin(Entry::corvanePostClick, static_cast<std::int64_t>(jabapi::hwnd_to_u64(window)))) return 0;
  const Window* found = m.window_with(window);
  if (found == nullptr || !found->live || click == nullptr) return 0;
  m.posted_clicks.push_back(PostedClick{found->hwnd, *click});
  return 1;
}

extern "C" FAKE_BRIDGE_API jabapi::BOOL corvaneSetKeyPressedFP(jabapi::CorvaneKeyPressedFP fp) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  // Not logged, as this export has no value in Entry. It answers 1 for null as well, which removes
  // the handler.
  m.key_pressed_handler = fp;
  return 1;
}

extern "C" FAKE_BRIDGE_API jabapi::jint corvaneVmState(jabapi::VmId) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  // Reads the state without logging and without counting towards a pending change, so a client may
  // poll it as often as it likes without shifting the call at which the change takes effect.
  return m.vm_state.value_or(-1);
}

extern "C" FAKE_BRIDGE_API jabapi::jint corvaneWindowVmState(jabapi::JabHwnd window) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  // -1 stands both for an unknown window and for a VM without a record.
  return m.window_with(window) != nullptr ? m.vm_state.value_or(-1) : -1;
}

extern "C" FAKE_BRIDGE_API jabapi::jint corvaneGetDisplayName(jabapi::VmId, char* buffer, jabapi::jint capacity) {
  using namespace fake_bridge;
  Model& m = model();
  MutexLock lock(m.mutex);
  if (buffer == nullptr || capacity <= 0 || !m.display_name) return -1;
  const std::size_t count = std::min(static_cast<std::size_t>(capacity - 1), m.display_name->size());
  std::copy_n(m.display_name->data(), count, buffer);
  buffer[count] = '\0';
  // The full length, not what was copied: a name of 10 characters with capacity 4 writes 3 and a
  // NUL and returns 10, which tells the caller to try again with a larger buffer. An empty name
  // returns 0, and -1 is kept for having no name.
  return static_cast<jabapi::jint>(m.display_name->size());
}

// Many isSameObject questions at once, answered as isSameObject answers each; one call in the log
// ("vm=V count=N"), failing by its own rules.
extern "C" FAKE_BRIDGE_API jabapi::BOOL corvaneSameObjects(jabapi::VmId vm, const jabapi::JOBJECT64* first,
                                                           const jabapi::JOBJECT64* second, jabapi::jint count,
                                                           std::uint8_t* same) {
  return fake_bridge::Impl::same_objects(vm, first, second, count, same);
}

namespace {

// One information record as its texts (up to their NUL) and numbers; fill
// gives back the record it was made from (every unit after a text zero).
struct CompactInfo {
  using Text = std::basic_string<jabapi::JabChar>;
  explicit CompactInfo(const jabapi::AccessibleContextInfo& info)
      : name(text(info.name, jabapi::MAX_STRING_SIZE)),
        description(text(info.description, jabapi::MAX_STRING_SIZE)),
        role(text(info.role, jabapi::SHORT_STRING_SIZE)),
        role_en_US(text(info.role_en_US, jabapi::SHORT_STRING_SIZE)),
        states(text(info.states, jabapi::SHORT_STRING_SIZE)),
        states_en_US(text(info.states_en_US, jabapi::SHORT_STRING_SIZE)),
        numbers{info.indexInParent, info.childrenCount, info.x, info.y, info.width, info.height},
        flags{info.accessibleComponent, info.accessibleAction, info.accessibleSelection, info.accessibleText,
              info.accessibleInterfaces} {}

  void fill(jabapi::AccessibleContextInfo& info) const {
    // One record is reused for many nodes, so it is cleared first. That ends the texts with a NUL,
    // which the copies below do not write, and removes the rest of a longer text from the node
    // before.
    std::memset(&info, 0, sizeof info);
    std::copy(name.begin(), name.end(), info.name);
    std::copy(description.begin(), description.end(), info.description);
    std::copy(role.begin(), role.end(), info.role);
    std::copy(role_en_US.begin(), role_en_US.end(), info.role_en_US);
    std::copy(states.begin(), states.end(), info.states);
    std::copy(states_en_US.begin(), states_en_US.end(), info.states_en_US);
    // The indexes here follow the order in which the constructor lists the numbers and flags; a
    // change to one side needs the same change on the other.
    info.indexInParent = numbers[0];
    info.childrenCount = numbers[1];
    info.x = numbers[2];
    info.y = numbers[3];
    info.width = numbers[4];
    info.height = numbers[5];
    info.accessibleComponent = flags[0];
    info.accessibleAction = flags[1];
    info.accessibleSelection = flags[2];
    info.accessibleText = flags[3];
    info.accessibleInterfaces = flags[4];
  }

  static Text text(const jabapi::JabChar* field, int capacity) {
    // Stops at the capacity, so a field without a NUL is taken whole, and the text never exceeds
    // the field that fill copies it back to.
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(capacity) && field[n] != 0) ++n;
    return Text(field, n);
  }

  Text name, description, role, role_en_US, states, states_en_US;
  std::array<jabapi::jint, 6> numbers;
  std::array<jabapi::BOOL, 5> flags;
};

}  // namespace

// A whole subtree, made of the per-node entry points: each child read is one
// getAccessibleChildFromContext and one getAccessibleContextInfo call (logged,
// and failing by their rules), in the order of a depth-first snapshot build.
extern "C" FAKE_BRIDGE_API jabapi::jint corvaneGetSubtree(jabapi::VmId vm, jabapi::JOBJECT64 parent, jabapi::jint first,
                                                          jabapi::jint count, jabapi::jint max_children,
                                                          jabapi::jint max_nodes, jabapi::CorvaneSubtreeProc proc,
                                                          void* user) {
  using namespace fake_bridge;
  Model& m = model();
  {
    // This lock covers only the request's own log line and checks. It has to be released before
    // the reading starts, because each entry point called below takes it again.
    MutexLock lock(m.mutex);
    if (m.begin(Entry::corvaneGetSubtree, vm, parent, count)) return -1;
    if (m.subtree_node_limit > 0) max_nodes = std::min(max_nodes, m.subtree_node_limit);
    if (m.element_at(vm, parent) == nullptr && m.target_at(vm, parent) == nullptr) return -1;
  }
  // Checked after begin(), so a request with bad arguments is logged too and uses up a failure
  // rule.
  if (proc == nullptr || first < 0 || count < first || max_children < 0 || max_nodes <= 0) return -1;
  // One list of children still to be read: those of `object` from `next` up to but not including
  // `end`.
  struct Pending {
    jabapi::JOBJECT64 object;
    jabapi::jint next, end;
  };
  // A child that could not be read is recorded too, with child 0 and no information, and counts
  // towards max_nodes, so the receiver can see the gap at its index.
  struct Record {
    jabapi::JOBJECT64 parent, child;
    jabapi::jint index;
    bool has_info;
  };
  // The records are gathered first and reported after: nothing is reported
  // for a request that fails, like the Linux bridge's. Their information is
  // kept as its texts and numbers and reported through one record, as the
  // Linux bridge decodes its answer: not a 6 kB record per node, which would
  // make a build's memory look larger than it is.
  std::vector<Record> records;
  std::vector<std::unique_ptr<CompactInfo>> infos;
  // Per level, the children whose lists are still to be written, last first.
  std::vector<std::vector<Pending>> descend;
  // A JVM that stops answering during the request fails it whole, as the
  // Linux bridge's request then times out whole: nothing more is read.
  auto silenced = [&m] {
    // Takes the lock for each look, so it may be called only where this function does not hold it.
    MutexLock lock(m.mutex);
    return m.vm_state && *m.vm_state != kCorvaneVmAnswering;
  };
  auto read = std::make_unique<jabapi::AccessibleContextInfo>();
  // `count` is where the range ends and not how many are read: first = 2, count = 5 reads children
  // 2, 3 and 4. With first equal to count nothing is read and the result is 0.
  std::optional<Pending> current = Pending{parent, first, count};
  // Each pass reads one list of children whole and then picks the next list. For a root with
  // children A and B, where A has A1, A1 has A2 and B has B1, the records come as A, B, A1, A2,
  // B1: siblings stay together, and A's subtree is finished before B's begins.
  while (current && static_cast<jabapi::jint>(records.size()) < max_nodes && !silenced()) {
    std::vector<Pending> children;
    while (current->next < current->end && static_cast<jabapi::jint>(records.size()) < max_nodes) {
      if (silenced()) break;
      const jabapi::jint index = current->next++;
      const jabapi::JOBJECT64 child = Impl::getAccessibleChildFromContext(vm, current->object, index);
      std::memset(read.get(), 0, sizeof(jabapi::AccessibleContextInfo));
      // The information is asked for even when the child read gave 0. That call then fails, as 0
      // is never a live reference, but it keeps the two calls per child in the log and in the
      // rules' counting.
      const bool has_info = Impl::getAccessibleContextInfo(vm, child, read.get()) != 0 && child != 0;
      records.push_back(Record{current->object, child, index, has_info});
      if (has_info) {
        // The reported count may be overridden by a test, so it is brought into 0 to max_children:
        // 50 with a limit of 10 becomes 10, and -1 becomes 0. If it exceeds the real list, the
        // extra indexes give records without a child.
        const jabapi::jint listed = std::min(std::max(read->childrenCount, 0), max_children);
        if (listed > 0) children.push_back(Pending{child, 0, listed});
      }
      // Pushed once per record, null included, so that infos[i] always belongs to records[i].
      infos.push_back(has_info ? std::make_unique<CompactInfo>(*read) : nullptr);
    }
    // Also reached when the VM fell silent in the middle of the list. Either way no further list
    // may be started.
    if (current->next < current->end) break;  // the limit cut this list
    // Reversed so that pop_back, which is cheap, takes the first child first.
    std::reverse(children.begin(), children.end());
    descend.push_back(std::move(children));
    current.reset();
    // Looks from the deepest level upwards for a child whose list is still to be read, dropping
    // levels that are used up. If none is left, `current` stays empty and the outer loop ends.
    while (!descend.empty()) {
      if (!descend.back().empty()) {
        current = descend.back().back();
        descend.back().pop_back();
        break;
      }
      descend.pop_back();
    }
  }
  // The references gathered so far are released here because the caller is told only -1 and never
  // learns their values. Releases work although the VM is silent, since releaseJavaObject does not
  // ask for its state.
  if (silenced()) {
    for (const Record& record : records) {
      if (record.child != 0) Impl::releaseJavaObject(vm, record.child);
    }
    return -1;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Overwrites the one shared record, so the pointer given to the callback is good only until
    // the callback returns. A receiver that needs the information longer has to copy it.
    if (infos[i]) infos[i]->fill(*read);
    // Called without the lock, so the receiver may use the bridge. From here on the child
    // references are the receiver's to release.
    proc(user, records[i].parent, records[i].index, records[i].child, infos[i] ? read.get() : nullptr);
  }
  return static_cast<jabapi::jint>(records.size());
}
