// One owned reference to a Java object obtained from the Java Access Bridge.
//
// A JabObject takes ownership of a reference just handed out by the bridge.
// When dropped it calls its runtime's bridge's ReleaseJavaObject(vm_id,
// object) exactly once and then lets go of its hold on the runtime, so the
// bridge stays loaded for as long as any reference exists. A reference other
// than 0 needs a runtime. It is move-only; a moved-from JabObject owns
// nothing and releases nothing. Object 0 (no reference) is never released.
//
// Accessors are const and may be called from any thread; dropping must not
// race with other uses of the same object.
//
// A ReleaseBatch gathers releases: while one lives on a thread, every
// JabObject dropped on that thread hands its reference to it (with a hold on
// the runtime) instead of releasing it at once, and the batch releases what it
// gathered when it ends, in one ReleaseJavaObjects call per Java VM (one
// message to the Linux bridge's agent instead of one per reference). Each
// reference is still released exactly once, before the batch's end returns.
// Batches nest: an inner one leaves its references to the outermost. A batch
// belongs to the thread that made it and ends on it.
#ifndef CORVANE_WRAPPER_JAB_OBJECT_H_
#define CORVANE_WRAPPER_JAB_OBJECT_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

class JabRuntime;

class JabObject {
 public:
  JabObject(std::shared_ptr<JabRuntime> runtime, std::int32_t vm_id, std::int64_t object);
  JabObject(JabObject&& other) noexcept;
  JabObject& operator=(JabObject&& other) noexcept;
  JabObject(const JabObject&) = delete;
  JabObject& operator=(const JabObject&) = delete;
  ~JabObject();

  std::int32_t vm_id() const { return vm_id_; }
  std::int64_t object() const { return object_; }
  const std::shared_ptr<JabRuntime>& runtime() const { return runtime_; }

  // Lets go of the reference without releasing it and returns it: for a JabObject made to stand for
  // a reference that another one owns (a reload reading beside the snapshot that keeps the node).
  std::int64_t disown() &&;

 private:
  void release();

  std::shared_ptr<JabRuntime> runtime_;
  std::int32_t vm_id_;
  std::int64_t object_;
};

class ReleaseBatch {
 public:
  ReleaseBatch();
  ~ReleaseBatch();
  ReleaseBatch(const ReleaseBatch&) = delete;
  ReleaseBatch& operator=(const ReleaseBatch&) = delete;

  // Takes the reference when a batch lives on this thread (false: none does).
  static bool defer(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id, std::int64_t object);

 private:
  // Releases what is gathered; the runtime hold goes last.
  void release_gathered();

  ReleaseBatch* outer_;
  std::shared_ptr<JabRuntime> runtime_;
  std::int32_t vm_id_ = 0;
  std::vector<std::int64_t> objects_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_JAB_OBJECT_H_
