// The process-wide registry of JVM connections, keyed by vm id (the JVM's pid),
// and the event dispatcher they feed.
//
// Connections are opened lazily, on the first call that names a vm, after the
// socket directory has passed its checks; a broken connection is replaced by a
// new one on a later call (whose references are then new as well). A socket that
// accepts but never greets is not tried again for a while (5 s, doubling up to a
// minute), so that it cannot add its greeting time-out to every call. Discovery
// lists the JVMs whose sockets are in the directory, removing stale ones.
//
// The registry is created on first use and intentionally never destroyed: the
// exported entry points may be called from any thread until the process ends,
// and the library is linked not to be unloaded. Thread-safe throughout; opening
// one vm's connection does not hold up calls to other vms.
#ifndef CORVANE_LINUX_BRIDGE_NATIVE_VM_REGISTRY_H_
#define CORVANE_LINUX_BRIDGE_NATIVE_VM_REGISTRY_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linux-bridge/native/event_dispatcher.h"
#include "linux-bridge/native/vm_connection.h"
#include "platform/mutex.h"

namespace corvane::linux_bridge {

class VmRegistry {
 public:
  static VmRegistry& instance();

  // The live connection of a vm, connecting when needed; nullptr when the vm
  // cannot be reached (no socket, refused directory, failed greeting).
  std::shared_ptr<VmConnection> connection(std::int32_t vm_id);
  // The live connection of a vm if one is open now; never connects.
  std::shared_ptr<VmConnection> existing(std::int32_t vm_id);
  // The vm ids with a socket in the (checked) directory, ascending.
  std::vector<std::int32_t> discover();
  // Lists the windows of every discovered vm, asking all of them at once and
  // waiting at most kListingWait: a vm that has not answered by then (stopped,
  // stuck, or a socket that never greets) is left out. At most one such question
  // per vm is outstanding; while one is, the vm is left out without asking.
  // Each entry: a vm id and its window ids, in ascending vm order.
  std::vector<std::pair<std::int32_t, std::vector<std::uint32_t>>> list_windows();

  static constexpr std::chrono::seconds kListingWait{2};

  EventDispatcher& events() { return events_; }
  // Sends the current handler mask to every open connection and waits for
  // each to take it, so events of a newly registered kind are not missed.
  void resubscribe();

 private:
  struct Slot {
    Mutex mutex;
    std::shared_ptr<VmConnection> connection ABSL_GUARDED_BY(mutex);
    std::chrono::steady_clock::time_point retry_after ABSL_GUARDED_BY(mutex){};
    std::chrono::milliseconds backoff ABSL_GUARDED_BY(mutex){0};
    std::atomic<bool> listing{false};  // a window listing is asking this vm
  };

  VmRegistry();
  std::shared_ptr<Slot> slot(std::int32_t vm_id);

  Mutex mutex_;
  std::unordered_map<std::int32_t, std::shared_ptr<Slot>> slots_ ABSL_GUARDED_BY(mutex_);
  EventDispatcher events_;
};

}  // namespace corvane::linux_bridge

#endif  // CORVANE_LINUX_BRIDGE_NATIVE_VM_REGISTRY_H_
