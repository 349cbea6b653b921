#include "wrapper/access/loaded_bridge.h"

#include "bridge/loader.h"
#include "platform/platform.h"

namespace corvane {

bool LoadedBridge::start() {
  return (library_path_ ? jabapi::initializeAccessBridgeFrom(library_path_->c_str())
                        : jabapi::initializeAccessBridge()) != 0;
}

void LoadedBridge::stop() { (void)jabapi::shutdownAccessBridge(); }

int LoadedBridge::next_message() { return platform::get_message(); }

bool LoadedBridge::end_messages(std::uint32_t thread) { return platform::post_quit(thread); }

#define CORVANE_LOADED_BRIDGE_FORWARD(entry, Wrapper, Ret, params, args, default_value) \
  Ret LoadedBridge::Wrapper params { return jabapi::Wrapper args; }
CORVANE_JAB_ENTRY_POINTS(CORVANE_LOADED_BRIDGE_FORWARD)
#undef CORVANE_LOADED_BRIDGE_FORWARD

bool LoadedBridge::HasCorvaneGetSubtree() { return jabapi::hasCorvaneGetSubtree() != 0; }

jabapi::jint LoadedBridge::CorvaneGetSubtree(jabapi::VmId vm, jabapi::JOBJECT64 parent, jabapi::jint first,
                                             jabapi::jint count, jabapi::jint max_children, jabapi::jint max_nodes,
                                             jabapi::CorvaneSubtreeProc proc, void* user) {
  return jabapi::CorvaneGetSubtree(vm, parent, first, count, max_children, max_nodes, proc, user);
}

bool LoadedBridge::HasCorvaneGetSubtrees() { return jabapi::hasCorvaneGetSubtrees() != 0; }

jabapi::jint LoadedBridge::CorvaneGetSubtrees(jabapi::VmId vm, const jabapi::JOBJECT64* parents,
                                              const jabapi::jint* counts, jabapi::jint n, jabapi::jint max_children,
                                              jabapi::jint max_nodes, jabapi::CorvaneSubtreeProc proc, void* user) {
  return jabapi::CorvaneGetSubtrees(vm, parents, counts, n, max_children, max_nodes, proc, user);
}

bool LoadedBridge::CorvaneSetKeyPressedFP(jabapi::CorvaneKeyPressedFP fp) {
  return jabapi::CorvaneSetKeyPressedFP(fp) != 0;
}

bool LoadedBridge::HasCorvaneSameObjects() { return jabapi::hasCorvaneSameObjects() != 0; }

jabapi::BOOL LoadedBridge::CorvaneSameObjects(jabapi::VmId vm, const jabapi::JOBJECT64* first,
                                              const jabapi::JOBJECT64* second, jabapi::jint count, std::uint8_t* same) {
  return jabapi::CorvaneSameObjects(vm, first, second, count, same);
}

jabapi::jint LoadedBridge::CorvaneVmState(jabapi::VmId vm) { return jabapi::CorvaneVmState(vm); }

jabapi::jint LoadedBridge::CorvaneWindowVmState(jabapi::JabHwnd window) { return jabapi::CorvaneWindowVmState(window); }

void LoadedBridge::ReleaseJavaObjects(jabapi::VmId vm, const jabapi::JOBJECT64* objects, jabapi::jint count) {
  jabapi::ReleaseJavaObjects(vm, objects, count);
}

}  // namespace corvane
