// The loader's process-wide state (module handle, ready flag, function
// table) lives here and nowhere else: the bridge is a process-wide library
// whose entry points are reached through plain functions.
//
// Invariants:
//  - theAccessBridgeInitializedFlag is TRUE only while every slot is filled
//    and Windows_run has returned;
//  - slots are written only while the flag is FALSE, and the flag is raised
//    with release order after them, so a wrapper that reads TRUE (acquire)
//    sees a complete table.
#include "bridge/loader.h"

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/corvane_exports.h"
#include "platform/platform.h"

namespace jabapi {
namespace {

namespace platform = corvane::platform;

// The printf-style debug log of the loader. It writes only while a log file
// is open, and the program opens none.
#if defined(__GNUC__)
[[gnu::format(printf, 1, 2)]]
#endif
void debug_log(const char* /*format*/, ...) {
}

using WindowsRunFn = void (*)();

#define CORVANE_JAB_FUNCTION_TYPE(entry, Wrapper, Ret, params, args, default_value) using entry##_fn = Ret(*) params;
CORVANE_JAB_ENTRY_POINTS(CORVANE_JAB_FUNCTION_TYPE)
#undef CORVANE_JAB_FUNCTION_TYPE

// One slot per entry point, in load order.
struct FunctionTable {
  WindowsRunFn Windows_run = nullptr;
#define CORVANE_JAB_SLOT(entry, Wrapper, Ret, params, args, default_value) entry##_fn entry = nullptr;
  CORVANE_JAB_ENTRY_POINTS(CORVANE_JAB_SLOT)
#undef CORVANE_JAB_SLOT
};
static_assert(sizeof(FunctionTable) == 96 * sizeof(void*), "one slot per entry point");

platform::LibraryHandle module_handle = nullptr;
std::atomic<BOOL> theAccessBridgeInitializedFlag{0};
FunctionTable function_table;

// Optional exports: null when the module lacks them. Written like the slots.
std::atomic<CorvaneGetSubtreeFn> subtree_fn{nullptr};
std::atomic<CorvaneSameObjectsFn> same_objects_fn{nullptr};
std::atomic<CorvaneSetKeyPressedFn> set_key_pressed_fn{nullptr};
std::atomic<CorvaneVmStateFn> vm_state_fn{nullptr};
std::atomic<CorvaneWindowVmStateFn> window_vm_state_fn{nullptr};
std::atomic<CorvaneReleaseJavaObjectsFn> release_many_fn{nullptr};
std::atomic<CorvaneGetSubtreesFn> subtrees_fn{nullptr};

bool ready() { return theAccessBridgeInitializedFlag.load(std::memory_order_acquire) != 0; }

template <class Fn>
bool load_fp(const char* name, Fn& slot) {
  debug_log("LOAD_FP loading: %s ...", name);
  slot = reinterpret_cast<Fn>(platform::find_symbol(module_handle, name));
  if (slot == nullptr) {
    debug_log("LOAD_FP failed: %s", name);
    return false;
  }
  return true;
}

// A refused module is unloaded again and leaves no slot behind.
BOOL refuse_module() {
  function_table = FunctionTable{};
  subtree_fn.store(nullptr, std::memory_order_relaxed);
  same_objects_fn.store(nullptr, std::memory_order_relaxed);
  set_key_pressed_fn.store(nullptr, std::memory_order_relaxed);
  vm_state_fn.store(nullptr, std::memory_order_relaxed);
  window_vm_state_fn.store(nullptr, std::memory_order_relaxed);
  release_many_fn.store(nullptr, std::memory_order_relaxed);
  subtrees_fn.store(nullptr, std::memory_order_relaxed);
  (void)platform::free_library(module_handle);
  module_handle = nullptr;
  return 0;
}

// Resolves every entry point of the loaded module and runs Windows_run.
BOOL resolve_and_start() {
  if (!load_fp("Windows_run", function_table.Windows_run)) return refuse_module();
#define CORVANE_JAB_LOAD(entry, Wrapper, Ret, params, args, default_value) \
  if (!load_fp(#entry, function_table.entry)) return refuse_module();
  CORVANE_JAB_ENTRY_POINTS(CORVANE_JAB_LOAD)
#undef CORVANE_JAB_LOAD
  subtree_fn.store(reinterpret_cast<CorvaneGetSubtreeFn>(platform::find_symbol(module_handle, "corvaneGetSubtree")),
                   std::memory_order_relaxed);
  same_objects_fn.store(
      reinterpret_cast<CorvaneSameObjectsFn>(platform::find_symbol(module_handle, "corvaneSameObjects")),
      std::memory_order_relaxed);
  set_key_pressed_fn.store(
      reinterpret_cast<CorvaneSetKeyPressedFn>(platform::find_symbol(module_handle, "corvaneSetKeyPressedFP")),
      std::memory_order_relaxed);
  vm_state_fn.store(reinterpret_cast<CorvaneVmStateFn>(platform::find_symbol(module_handle, "corvaneVmState")),
                    std::memory_order_relaxed);
  window_vm_state_fn.store(
      reinterpret_cast<CorvaneWindowVmStateFn>(platform::find_symbol(module_handle, "corvaneWindowVmState")),
      std::memory_order_relaxed);
  release_many_fn.store(
      reinterpret_cast<CorvaneReleaseJavaObjectsFn>(platform::find_symbol(module_handle, "corvaneReleaseJavaObjects")),
      std::memory_order_relaxed);
  subtrees_fn.store(reinterpret_cast<CorvaneGetSubtreesFn>(platform::find_symbol(module_handle, "corvaneGetSubtrees")),
                    std::memory_order_relaxed);
  function_table.Windows_run();
  theAccessBridgeInitializedFlag.store(1, std::memory_order_release);
  debug_log("theAccessBridgeInitializedFlag = TRUE");
  platform::attach_window_functions(corvane_window_functions(module_handle));
  return 1;
}

}  // namespace

std::vector<std::string> bridge_library_candidates() {
  if constexpr (platform::kWindowsBridge) {
    return {"WINDOWSACCESSBRIDGE-64"};
  } else {
    constexpr const char* kName = "libcorvane-bridge.so";
    std::vector<std::string> candidates;
    const std::filesystem::path dir = platform::executable_directory();
    if (!dir.empty()) {
      candidates.push_back((dir / kName).string());
      candidates.push_back((dir / ".." / "lib" / "corvane" / kName).string());
    }
    // A bare name makes the dynamic loader search its own path.
    candidates.emplace_back(kName);
    return candidates;
  }
}

BOOL initializeAccessBridge() {
  for (const std::string& candidate : bridge_library_candidates()) {
    module_handle = platform::load_library(candidate.c_str());
    if (module_handle != nullptr) break;
  }
  if (module_handle == nullptr) return 0;
  return resolve_and_start();
}

BOOL initializeAccessBridgeFrom(const char* path) {
  module_handle = platform::load_library(path);
  if (module_handle == nullptr) return 0;
  return resolve_and_start();
}

BOOL shutdownAccessBridge() {
  theAccessBridgeInitializedFlag.store(0, std::memory_order_release);
  platform::detach_window_functions();
  subtree_fn.store(nullptr, std::memory_order_relaxed);
  same_objects_fn.store(nullptr, std::memory_order_relaxed);
  set_key_pressed_fn.store(nullptr, std::memory_order_relaxed);
  vm_state_fn.store(nullptr, std::memory_order_relaxed);
  window_vm_state_fn.store(nullptr, std::memory_order_relaxed);
  release_many_fn.store(nullptr, std::memory_order_relaxed);
  subtrees_fn.store(nullptr, std::memory_order_relaxed);
  if (module_handle == nullptr) return 0;
  // A failure to free is dropped: the bridge is unusable either way. The handle goes with it, so
  // that a second shutdown frees nothing.
  (void)platform::free_library(module_handle);
  module_handle = nullptr;
  return 1;
}

BOOL isAccessBridgeInitialized() { return ready() ? 1 : 0; }

BOOL hasCorvaneGetSubtree() { return ready() && subtree_fn.load(std::memory_order_relaxed) != nullptr ? 1 : 0; }

jint CorvaneGetSubtree(VmId vm, JOBJECT64 parent, jint first, jint count, jint max_children, jint max_nodes,
                       CorvaneSubtreeProc proc, void* user) {
  if (!ready()) return -1;
  CorvaneGetSubtreeFn subtree = subtree_fn.load(std::memory_order_relaxed);
  if (subtree == nullptr) return -1;
  return subtree(vm, parent, first, count, max_children, max_nodes, proc, user);
}

BOOL CorvaneSetKeyPressedFP(CorvaneKeyPressedFP fp) {
  if (!ready()) return 0;
  CorvaneSetKeyPressedFn set_key_pressed = set_key_pressed_fn.load(std::memory_order_relaxed);
  if (set_key_pressed == nullptr) return 0;
  return set_key_pressed(fp);
}

BOOL hasCorvaneSameObjects() { return ready() && same_objects_fn.load(std::memory_order_relaxed) != nullptr ? 1 : 0; }

BOOL CorvaneSameObjects(VmId vm, const JOBJECT64* first, const JOBJECT64* second, jint count, std::uint8_t* same) {
  if (!ready()) return 0;
  CorvaneSameObjectsFn same_objects = same_objects_fn.load(std::memory_order_relaxed);
  if (same_objects == nullptr) return 0;
  return same_objects(vm, first, second, count, same);
}

BOOL hasCorvaneGetSubtrees() { return ready() && subtrees_fn.load(std::memory_order_relaxed) != nullptr ? 1 : 0; }

jint CorvaneGetSubtrees(VmId vm, const JOBJECT64* parents, const jint* counts, jint n, jint max_children,
                        jint max_nodes, CorvaneSubtreeProc proc, void* user) {
  if (!ready()) return -1;
  CorvaneGetSubtreesFn subtrees = subtrees_fn.load(std::memory_order_relaxed);
  if (subtrees == nullptr) return -1;
  return subtrees(vm, parents, counts, n, max_children, max_nodes, proc, user);
}

jint CorvaneVmState(VmId vm) {
  if (!ready()) return -1;
  CorvaneVmStateFn vm_state = vm_state_fn.load(std::memory_order_relaxed);
  return vm_state == nullptr ? -1 : vm_state(vm);
}

jint CorvaneWindowVmState(JabHwnd window) {
  if (!ready()) return -1;
  CorvaneWindowVmStateFn window_vm_state = window_vm_state_fn.load(std::memory_order_relaxed);
  return window_vm_state == nullptr ? -1 : window_vm_state(window);
}

void ReleaseJavaObjects(VmId vm, const JOBJECT64* objects, jint count) {
  if (!ready() || objects == nullptr || count <= 0) return;
  if (CorvaneReleaseJavaObjectsFn release_many = release_many_fn.load(std::memory_order_relaxed)) {
    release_many(vm, objects, count);
    return;
  }
  for (jint i = 0; i < count; ++i) {
    if (objects[i] != 0) function_table.releaseJavaObject(vm, objects[i]);
  }
}

#define CORVANE_JAB_WRAPPER(entry, Wrapper, Ret, params, args, default_value) \
  Ret Wrapper params {                                                        \
    if (!ready()) return Ret(default_value);                                  \
    return function_table.entry args;                                         \
  }
CORVANE_JAB_ENTRY_POINTS(CORVANE_JAB_WRAPPER)
#undef CORVANE_JAB_WRAPPER

}  // namespace jabapi
