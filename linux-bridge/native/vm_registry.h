// The process-wide registry of JVM connections, keyed by vm id (the JVM's pid),
// and the event dispatcher they feed.
//
// Connections are opened lazily, on the first call that names a vm, after the
// socket directory has passed its checks; a broken connection is replaced by a
// new one on a later call (whose references are then new as well). Discovery
// lists the JVMs whose sockets are in the directory, removing stale ones.
//
// The registry is created on first use and intentionally never destroyed: the
// exported entry points may be called from any thread until the process ends,
// and the library is linked not to be unloaded. Thread-safe throughout; opening
// one vm's connection does not hold up calls to other vms.
#ifndef CORVANE_LINUX_BRIDGE_NATIVE_VM_REGISTRY_H_
#define CORVANE_LINUX_BRIDGE_NATIVE_VM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "linux-bridge/native/event_dispatcher.h"
#include "linux-bridge/native/vm_connection.h"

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

  EventDispatcher& events() { return events_; }
  // Sends the current handler mask to every open connection and waits for
  // each to take it, so events of a newly registered kind are not missed.
  void resubscribe();

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<VmConnection> connection;  // guarded by mutex
  };

  VmRegistry();
  std::shared_ptr<Slot> slot(std::int32_t vm_id);

  std::mutex mutex_;
  std::unordered_map<std::int32_t, std::shared_ptr<Slot>> slots_;  // guarded by mutex_
  EventDispatcher events_;
};

}  // namespace corvane::linux_bridge

#endif  // CORVANE_LINUX_BRIDGE_NATIVE_VM_REGISTRY_H_
