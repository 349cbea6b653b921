// Test helpers for driving libcorvane-bridge.so through the real loader: a
// private socket directory per test, the bridge loaded once per process, a
// whole-tree walk, and a log of received property-change events.
//
// A walk returns every reference it obtained; the caller releases them with
// release_all (tests then check the agent's live count is back where it was).
// The event log is process-wide because bridge handlers are plain function
// pointers; it is thread-safe (handlers run on the bridge's event thread).
#ifndef CORVANE_TESTS_LINUX_BRIDGE_BRIDGE_SESSION_H_
#define CORVANE_TESTS_LINUX_BRIDGE_BRIDGE_SESSION_H_

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/jab_api.h"
#include "bridge/loader.h"
#include "linux-bridge/native/corvane_bridge_exports.h"
#include "platform/mutex.h"
#include "platform/platform.h"
#include "tests/swing_app/swing_app_fixture.h"
#include "wrapper/util/utf16.h"

namespace corvane::testing {

// Makes a fresh private XDG_RUNTIME_DIR (mode 0700) for this process and
// removes it on destruction. Must be created before any thread reads the
// environment.
class PrivateRuntimeDirectory {
 public:
  PrivateRuntimeDirectory() {
    char pattern[] = "/tmp/corvane-lb-test-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~PrivateRuntimeDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string socket_directory() const { return path_ + "/corvane-bridge"; }

 private:
  std::string path_;
};

// Loads the Linux bridge through the loader once per process.
inline bool load_linux_bridge() {
  static const bool loaded = jabapi::initializeAccessBridgeFrom(kLinuxBridgeLibrary) != 0;
  return loaded;
}

// One of the library's count exports (corvane_bridge_exports.h); -2 when missing.
inline std::int64_t bridge_count(const char* export_name, jabapi::VmId vm_id) {
  void* library = dlopen(kLinuxBridgeLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return -2;
  auto count = reinterpret_cast<jabapi::CorvaneLiveReferenceCountFn>(dlsym(library, export_name));
  std::int64_t result = count != nullptr ? count(vm_id) : -2;
  dlclose(library);
  return result;
}

inline std::int64_t live_reference_count(jabapi::VmId vm_id) {
  return bridge_count("corvaneLiveReferenceCount", vm_id);
}

// The property-change listeners the JVM's agent keeps on the application.
inline std::int64_t listener_count(jabapi::VmId vm_id) { return bridge_count("corvaneListenerCount", vm_id); }

struct WindowListing {
  std::uint64_t hwnd;
  std::string title;
};

// The Java windows as the server lists them: every window the platform layer
// enumerates that the bridge calls a Java window, with its title.
inline std::vector<WindowListing> java_windows() {
  std::vector<WindowListing> windows;
  platform::enumerate_windows([&](jabapi::JabHwnd hwnd) {
    if (!platform::is_window(hwnd) || !jabapi::IsJavaWindow(hwnd)) return true;
    std::int32_t length = platform::window_text_length(hwnd);
    std::u16string title(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
    platform::window_text(hwnd, title.data(), static_cast<std::int32_t>(title.size()));
    windows.push_back({jabapi::hwnd_to_u64(hwnd), decode_fixed_utf16(title.data(), title.size())});
    return true;
  });
  return windows;
}

// Polls the window list until a window with this title shows (or time runs out).
inline std::optional<std::uint64_t> wait_for_window(const std::string& title,
                                                    std::chrono::milliseconds timeout = kStartTimeout,
                                                    std::optional<std::int32_t> vm_id = std::nullopt) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& window : java_windows()) {
      if (window.title != title) continue;
      if (vm_id && static_cast<std::int32_t>(window.hwnd >> 32) != *vm_id) continue;
      return window.hwnd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

struct WalkedNode {
  explicit WalkedNode(jabapi::JOBJECT64 reference = 0) : object(reference) {}
  jabapi::JOBJECT64 object;
  std::int32_t depth = 0;
  bool info_ok = false;
  std::string name, description, role, role_en_us, states, states_en_us;
  std::int32_t children_count = 0, index_in_parent = 0;
  bool accessible_action = false, accessible_text = false;
  std::vector<std::size_t> children;
};

inline bool read_info(jabapi::VmId vm_id, WalkedNode& node) {
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  if (!jabapi::GetAccessibleContextInfo(vm_id, node.object, info.get())) return false;
  node.info_ok = true;
  node.name = decode_fixed_utf16(info->name, jabapi::MAX_STRING_SIZE);
  node.description = decode_fixed_utf16(info->description, jabapi::MAX_STRING_SIZE);
  node.role = decode_fixed_utf16(info->role, jabapi::SHORT_STRING_SIZE);
  node.role_en_us = decode_fixed_utf16(info->role_en_US, jabapi::SHORT_STRING_SIZE);
  node.states = decode_fixed_utf16(info->states, jabapi::SHORT_STRING_SIZE);
  node.states_en_us = decode_fixed_utf16(info->states_en_US, jabapi::SHORT_STRING_SIZE);
  node.children_count = info->childrenCount;
  node.index_in_parent = info->indexInParent;
  node.accessible_action = info->accessibleAction != 0;
  node.accessible_text = info->accessibleText != 0;
  return true;
}

struct Walk {
  std::vector<WalkedNode> nodes;  // nodes[0] is the root
  std::size_t failed_children = 0;
  std::size_t failed_infos = 0;

  const WalkedNode* find(const std::function<bool(const WalkedNode&)>& test) const {
    for (const auto& node : nodes) {
      if (test(node)) return &node;
    }
    return nullptr;
  }
  const WalkedNode* find(const std::string& role_en_us, const std::string& name) const {
    return find([&](const WalkedNode& n) { return n.role_en_us == role_en_us && n.name == name; });
  }
};

// Walks the whole tree below root (root included, not released by release_all
// unless include_root).
inline Walk walk_tree(jabapi::VmId vm_id, jabapi::JOBJECT64 root) {
  Walk walk;
  walk.nodes.push_back(WalkedNode(root));
  for (std::size_t at = 0; at < walk.nodes.size(); ++at) {
    if (!read_info(vm_id, walk.nodes[at])) {
      ++walk.failed_infos;
      continue;
    }
    for (std::int32_t i = 0; i < walk.nodes[at].children_count; ++i) {
      jabapi::JOBJECT64 child = jabapi::GetAccessibleChildFromContext(vm_id, walk.nodes[at].object, i);
      if (child == 0) {
        ++walk.failed_children;
        continue;
      }
      WalkedNode node(child);
      node.depth = walk.nodes[at].depth + 1;
      walk.nodes[at].children.push_back(walk.nodes.size());
      walk.nodes.push_back(std::move(node));
    }
  }
  return walk;
}

// Releases every reference of a walk except the root's.
inline void release_walk(jabapi::VmId vm_id, const Walk& walk) {
  for (std::size_t i = 1; i < walk.nodes.size(); ++i) jabapi::ReleaseJavaObject(vm_id, walk.nodes[i].object);
}

struct ReceivedEvent {
  // name, description, state, text, child, visible-data, selection,
  // active-descendant (old/new child: the descendants), table-model, value
  std::string kind;
  jabapi::VmId vm_id = 0;
  jabapi::JOBJECT64 event = 0, source = 0, old_child = 0, new_child = 0;
  std::optional<std::string> old_value, new_value;
};

class EventLog {
 public:
  // Never destroyed: the bridge's event thread may still deliver while the process exits.
  static EventLog& instance() {
    static EventLog* const log = new EventLog;
    return *log;
  }
  void add(ReceivedEvent event) {
    MutexLock lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Waits until an event satisfies the test; returns a copy of it.
  std::optional<ReceivedEvent> wait_for(const std::function<bool(const ReceivedEvent&)>& test,
                                        std::chrono::milliseconds timeout = kCommandTimeout) {
    MutexLock lock(mutex_);
    std::optional<ReceivedEvent> found;
    changed_.wait_for(lock, timeout, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      for (const auto& event : events_) {
        if (test(event)) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The events received so far, one per line (kind, old and new values), for
  // the message of a failing check.
  std::string describe() {
    MutexLock lock(mutex_);
    std::string text;
    for (const auto& event : events_) {
      text +=
          event.kind + " " + event.old_value.value_or("(null)") + " -> " + event.new_value.value_or("(null)") + "\n";
    }
    return text;
  }
  // Releases every reference the received events own and forgets them.
  void release_all() {
    std::vector<ReceivedEvent> events;
    {
      MutexLock lock(mutex_);
      events.swap(events_);
    }
    for (const auto& event : events) {
      for (jabapi::JOBJECT64 reference : {event.old_child, event.new_child, event.event, event.source}) {
        if (reference != 0) jabapi::ReleaseJavaObject(event.vm_id, reference);
      }
    }
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  std::vector<ReceivedEvent> events_ ABSL_GUARDED_BY(mutex_);
};

inline std::optional<std::string> event_text(const jabapi::JabChar* text) {
  if (text == nullptr) return std::nullopt;
  return decode_utf16(std::u16string_view(text));
}

inline void record_text_event(const char* kind, jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source,
                              const jabapi::JabChar* old_value, const jabapi::JabChar* new_value) {
  EventLog::instance().add({kind, vm_id, event, source, 0, 0, event_text(old_value), event_text(new_value)});
}

// The vm ids the JavaShutdown handler was called with, in order.
class ShutdownLog {
 public:
  // Never destroyed: the bridge's event thread may still deliver while the process exits.
  static ShutdownLog& instance() {
    static ShutdownLog* const log = new ShutdownLog;
    return *log;
  }
  void add(jabapi::VmId vm_id) {
    MutexLock lock(mutex_);
    vm_ids_.push_back(vm_id);
    changed_.notify_all();
  }
  bool wait_for(jabapi::VmId vm_id, std::chrono::milliseconds timeout = kCommandTimeout) {
    MutexLock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return std::find(vm_ids_.begin(), vm_ids_.end(), vm_id) != vm_ids_.end();
    });
  }
  std::size_t count(jabapi::VmId vm_id) {
    MutexLock lock(mutex_);
    return static_cast<std::size_t>(std::count(vm_ids_.begin(), vm_ids_.end(), vm_id));
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  std::vector<jabapi::VmId> vm_ids_ ABSL_GUARDED_BY(mutex_);
};

inline void register_event_handlers() {
  jabapi::SetJavaShutdownFP([](jabapi::VmId vm) { ShutdownLog::instance().add(vm); });
  jabapi::SetPropertyNameChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s,
                                     const jabapi::JabChar* o,
                                     const jabapi::JabChar* n) { record_text_event("name", vm, e, s, o, n); });
  jabapi::SetPropertyDescriptionChangeFP(
      [](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s, const jabapi::JabChar* o,
         const jabapi::JabChar* n) { record_text_event("description", vm, e, s, o, n); });
  jabapi::SetPropertyStateChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s,
                                      const jabapi::JabChar* o,
                                      const jabapi::JabChar* n) { record_text_event("state", vm, e, s, o, n); });
  jabapi::SetPropertyTextChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s) {
    EventLog::instance().add({"text", vm, e, s, 0, 0, std::nullopt, std::nullopt});
  });
  jabapi::SetPropertyChildChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s,
                                      jabapi::JOBJECT64 old_child, jabapi::JOBJECT64 new_child) {
    EventLog::instance().add({"child", vm, e, s, old_child, new_child, std::nullopt, std::nullopt});
  });
  jabapi::SetPropertyVisibleDataChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s) {
    EventLog::instance().add({"visible-data", vm, e, s, 0, 0, std::nullopt, std::nullopt});
  });
  jabapi::SetPropertySelectionChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s) {
    EventLog::instance().add({"selection", vm, e, s, 0, 0, std::nullopt, std::nullopt});
  });
  jabapi::SetPropertyActiveDescendentChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s,
                                                 jabapi::JOBJECT64 old_child, jabapi::JOBJECT64 new_child) {
    EventLog::instance().add({"active-descendant", vm, e, s, old_child, new_child, std::nullopt, std::nullopt});
  });
  jabapi::SetPropertyTableModelChangeFP(
      [](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s, const jabapi::JabChar* o,
         const jabapi::JabChar* n) { record_text_event("table-model", vm, e, s, o, n); });
  jabapi::SetPropertyValueChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s,
                                      const jabapi::JabChar* o,
                                      const jabapi::JabChar* n) { record_text_event("value", vm, e, s, o, n); });
}

inline void unregister_event_handlers() {
  jabapi::SetPropertyNameChangeFP(nullptr);
  jabapi::SetPropertyDescriptionChangeFP(nullptr);
  jabapi::SetPropertyStateChangeFP(nullptr);
  jabapi::SetPropertyTextChangeFP(nullptr);
  jabapi::SetPropertyChildChangeFP(nullptr);
  jabapi::SetPropertyVisibleDataChangeFP(nullptr);
  jabapi::SetPropertySelectionChangeFP(nullptr);
  jabapi::SetPropertyActiveDescendentChangeFP(nullptr);
  jabapi::SetPropertyTableModelChangeFP(nullptr);
  jabapi::SetPropertyValueChangeFP(nullptr);
  jabapi::SetJavaShutdownFP(nullptr);
}

// The user's input: focus-gained, mouse-clicked, caret (old and new
// position as old_value and new_value) and key-pressed (the virtual-key code
// and the modifier bits as old_value and new_value).
inline void register_input_handlers() {
  jabapi::SetFocusGainedFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s) {
    EventLog::instance().add({"focus-gained", vm, e, s, 0, 0, std::nullopt, std::nullopt});
  });
  jabapi::SetMouseClickedFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s) {
    EventLog::instance().add({"mouse-clicked", vm, e, s, 0, 0, std::nullopt, std::nullopt});
  });
  jabapi::SetPropertyCaretChangeFP(
      [](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s, jabapi::jint old_position, jabapi::jint position) {
        EventLog::instance().add({"caret", vm, e, s, 0, 0, std::to_string(old_position), std::to_string(position)});
      });
  jabapi::CorvaneSetKeyPressedFP(
      [](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s, jabapi::jint key, jabapi::jint modifiers) {
        EventLog::instance().add({"key-pressed", vm, e, s, 0, 0, std::to_string(key), std::to_string(modifiers)});
      });
}

inline void unregister_input_handlers() {
  jabapi::SetFocusGainedFP(nullptr);
  jabapi::SetMouseClickedFP(nullptr);
  jabapi::SetPropertyCaretChangeFP(nullptr);
  jabapi::CorvaneSetKeyPressedFP(nullptr);
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_LINUX_BRIDGE_BRIDGE_SESSION_H_
