// LoadedBridge: the Bridge (bridge.h) that a bridge library loaded into this
// process answers, through the loader (bridge/loader.h) and its wrappers.
//
// start loads the library: the platform's (WINDOWSACCESSBRIDGE-64 on Windows,
// our libcorvane-bridge.so on Linux), or the one at `library_path` (tests load
// the fake bridge so). stop unloads it. The message loop is the platform's
// thread message queue. The loader's state is process-wide, so only one
// LoadedBridge may be started at a time.
//
// Thread safety: as Bridge.
#ifndef CORVANE_WRAPPER_ACCESS_LOADED_BRIDGE_H_
#define CORVANE_WRAPPER_ACCESS_LOADED_BRIDGE_H_

#include <optional>
#include <string>

#include "wrapper/access/bridge.h"

namespace corvane {

class LoadedBridge final : public Bridge {
 public:
  // The platform's bridge library.
  LoadedBridge() = default;
  // The bridge library at `library_path`.
  explicit LoadedBridge(std::string library_path) : library_path_(std::move(library_path)) {}

  bool start() override;
  void stop() override;
  int next_message() override;
  bool end_messages(std::uint32_t thread) override;

#define CORVANE_LOADED_BRIDGE_ENTRY_POINT(entry, Wrapper, Ret, params, args, default_value) Ret Wrapper params override;
  CORVANE_JAB_ENTRY_POINTS(CORVANE_LOADED_BRIDGE_ENTRY_POINT)
#undef CORVANE_LOADED_BRIDGE_ENTRY_POINT

  bool HasCorvaneGetSubtree() override;
  jabapi::jint CorvaneGetSubtree(jabapi::VmId vm, jabapi::JOBJECT64 parent, jabapi::jint first, jabapi::jint count,
                                 jabapi::jint max_children, jabapi::jint max_nodes, jabapi::CorvaneSubtreeProc proc,
                                 void* user) override;
  bool HasCorvaneGetSubtrees() override;
  jabapi::jint CorvaneGetSubtrees(jabapi::VmId vm, const jabapi::JOBJECT64* parents, const jabapi::jint* counts,
                                  jabapi::jint n, jabapi::jint max_children, jabapi::jint max_nodes,
                                  jabapi::CorvaneSubtreeProc proc, void* user) override;
  bool HasCorvaneSameObjects() override;
  bool CorvaneSetKeyPressedFP(jabapi::CorvaneKeyPressedFP fp) override;
  jabapi::BOOL CorvaneSameObjects(jabapi::VmId vm, const jabapi::JOBJECT64* first, const jabapi::JOBJECT64* second,
                                  jabapi::jint count, std::uint8_t* same) override;
  jabapi::jint CorvaneVmState(jabapi::VmId vm) override;
  jabapi::jint CorvaneWindowVmState(jabapi::JabHwnd window) override;
  void ReleaseJavaObjects(jabapi::VmId vm, const jabapi::JOBJECT64* objects, jabapi::jint count) override;

 private:
  const std::optional<std::string> library_path_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_ACCESS_LOADED_BRIDGE_H_
