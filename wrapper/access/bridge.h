// Bridge: the accessibility bridge as the element layer sees it, one object
// owned by the runtime (JabRuntime::bridge). Nothing above the element layer
// (wrapper/access and wrapper/snapshot) calls it.
//
// Its calls are the bridge's entry points with their published signatures and
// the loader's spelling (GetAccessibleContextInfo, ReleaseJavaObject, ...),
// the optional corvane* requests of our own bridges (bridge/jab_api.h; each
// with the question whether the bridge has it), and what the runtime's pump
// thread needs: readying and ending the bridge, and its message loop.
//
// Implementations: LoadedBridge (loaded_bridge.h), the bridge library the
// program loads (the platform's, or one at a path, such as the fake bridge of
// the tests); and BridgeWrapper below, which hands every call on to another
// bridge, so that a test can change one answer (hide an optional request, fail
// the message loop) and leave the rest to the real one.
//
// Threads: start, stop, next_message and the Set...FP calls run on the
// runtime's pump thread only (start first; after stop nothing but the
// destructor), except the input events' SetFocusGainedFP, SetMouseClickedFP
// SetPropertyCaretChangeFP and CorvaneSetKeyPressedFP, which the runtime sets from any thread, one
// call at a time, between start and stop. Every other call may be made from any thread at any time once
// start has succeeded, also concurrently; after stop the calls answer their
// entry point's default (-1 for counts and indexes, nothing for releases and
// mutators, 0 for all others), as they do before start.
#ifndef CORVANE_WRAPPER_ACCESS_BRIDGE_H_
#define CORVANE_WRAPPER_ACCESS_BRIDGE_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "bridge/jab_api.h"

namespace corvane {

class Bridge {
 public:
  Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  virtual ~Bridge() = default;

  // Readies the bridge on the calling thread (the pump thread, whose message
  // queue exists already). False when it cannot be used.
  virtual bool start() = 0;
  // Ends what start readied.
  virtual void stop() = 0;

  // The pump thread's next message, as platform::get_message answers it:
  // positive for a message (dispatched), 0 for the quit that end_messages
  // posted, negative for an error.
  virtual int next_message() = 0;
  // Makes the next_message of the pump thread `thread` answer 0. False when
  // that thread has no queue.
  virtual bool end_messages(std::uint32_t thread) = 0;

#define CORVANE_BRIDGE_ENTRY_POINT(entry, Wrapper, Ret, params, args, default_value) virtual Ret Wrapper params = 0;
  CORVANE_JAB_ENTRY_POINTS(CORVANE_BRIDGE_ENTRY_POINT)
#undef CORVANE_BRIDGE_ENTRY_POINT

  // The optional requests (bridge/jab_api.h). Each Has... says whether the
  // bridge has the request; without it the request answers as the loader's
  // wrapper does (-1, FALSE, or -1 for the VM states: "ask by a call of your
  // own"), and ReleaseJavaObjects releases one reference at a time.
  virtual bool HasCorvaneGetSubtree() = 0;
  virtual jabapi::jint CorvaneGetSubtree(jabapi::VmId vm, jabapi::JOBJECT64 parent, jabapi::jint first,
                                         jabapi::jint count, jabapi::jint max_children, jabapi::jint max_nodes,
                                         jabapi::CorvaneSubtreeProc proc, void* user) = 0;
  virtual bool HasCorvaneGetSubtrees() = 0;
  virtual jabapi::jint CorvaneGetSubtrees(jabapi::VmId vm, const jabapi::JOBJECT64* parents, const jabapi::jint* counts,
                                          jabapi::jint n, jabapi::jint max_children, jabapi::jint max_nodes,
                                          jabapi::CorvaneSubtreeProc proc, void* user) = 0;
  virtual bool HasCorvaneSameObjects() = 0;
  virtual jabapi::BOOL CorvaneSameObjects(jabapi::VmId vm, const jabapi::JOBJECT64* first,
                                          const jabapi::JOBJECT64* second, jabapi::jint count, std::uint8_t* same) = 0;
  virtual jabapi::jint CorvaneVmState(jabapi::VmId vm) = 0;
  virtual jabapi::jint CorvaneWindowVmState(jabapi::JabHwnd window) = 0;
  virtual void ReleaseJavaObjects(jabapi::VmId vm, const jabapi::JOBJECT64* objects, jabapi::jint count) = 0;
  // An input handler like SetFocusGainedFP; false when the bridge reports no keys.
  virtual bool CorvaneSetKeyPressedFP(jabapi::CorvaneKeyPressedFP fp) = 0;
};

// Hands every call on to `target`, which it owns. Derive from it to change a
// few answers.
class BridgeWrapper : public Bridge {
 public:
  explicit BridgeWrapper(std::unique_ptr<Bridge> target) : target_(std::move(target)) {}

  Bridge& target() const { return *target_; }

  bool start() override { return target_->start(); }
  void stop() override { target_->stop(); }
  int next_message() override { return target_->next_message(); }
  bool end_messages(std::uint32_t thread) override { return target_->end_messages(thread); }

#define CORVANE_BRIDGE_FORWARD(entry, Wrapper, Ret, params, args, default_value) \
  Ret Wrapper params override { return target_->Wrapper args; }
  CORVANE_JAB_ENTRY_POINTS(CORVANE_BRIDGE_FORWARD)
#undef CORVANE_BRIDGE_FORWARD

  bool HasCorvaneGetSubtree() override { return target_->HasCorvaneGetSubtree(); }
  jabapi::jint CorvaneGetSubtree(jabapi::VmId vm, jabapi::JOBJECT64 parent, jabapi::jint first, jabapi::jint count,
                                 jabapi::jint max_children, jabapi::jint max_nodes, jabapi::CorvaneSubtreeProc proc,
                                 void* user) override {
    return target_->CorvaneGetSubtree(vm, parent, first, count, max_children, max_nodes, proc, user);
  }
  bool HasCorvaneGetSubtrees() override { return target_->HasCorvaneGetSubtrees(); }
  jabapi::jint CorvaneGetSubtrees(jabapi::VmId vm, const jabapi::JOBJECT64* parents, const jabapi::jint* counts,
                                  jabapi::jint n, jabapi::jint max_children, jabapi::jint max_nodes,
                                  jabapi::CorvaneSubtreeProc proc, void* user) override {
    return target_->CorvaneGetSubtrees(vm, parents, counts, n, max_children, max_nodes, proc, user);
  }
  bool HasCorvaneSameObjects() override { return target_->HasCorvaneSameObjects(); }
  jabapi::BOOL CorvaneSameObjects(jabapi::VmId vm, const jabapi::JOBJECT64* first, const jabapi::JOBJECT64* second,
                                  jabapi::jint count, std::uint8_t* same) override {
    return target_->CorvaneSameObjects(vm, first, second, count, same);
  }
  jabapi::jint CorvaneVmState(jabapi::VmId vm) override { return target_->CorvaneVmState(vm); }
  jabapi::jint CorvaneWindowVmState(jabapi::JabHwnd window) override { return target_->CorvaneWindowVmState(window); }
  bool CorvaneSetKeyPressedFP(jabapi::CorvaneKeyPressedFP fp) override { return target_->CorvaneSetKeyPressedFP(fp); }
  void ReleaseJavaObjects(jabapi::VmId vm, const jabapi::JOBJECT64* objects, jabapi::jint count) override {
    target_->ReleaseJavaObjects(vm, objects, count);
  }

 private:
  std::unique_ptr<Bridge> target_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_ACCESS_BRIDGE_H_
