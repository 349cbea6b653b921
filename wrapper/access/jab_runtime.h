// JabRuntime: the owner of the Java Access Bridge for the whole process.
//
// `start` launches a dedicated message-pump thread that loads and
// initialises the bridge, registers handlers for ten property-change events
// (name, description, state, text, child, visible data, selection, active
// descendant, table model, value) and for the Java VM shutdown event, and
// then dispatches thread messages
// until the runtime ends. `start` blocks until the pump thread has reported.
// Bridge calls are not marshalled to the pump thread: every thread calls the
// loader's wrappers directly once `start` has returned.
//
// The runtime is shared with std::shared_ptr (by the service, by every
// JabObject). When the last holder lets go, the destructor posts a quit
// message to the pump thread and waits for it (unless it runs on the pump
// thread itself); the pump thread then removes the handlers and unloads the
// bridge. Events still queued are dropped with the last receiving end.
//
// The bridge's handlers are plain C function pointers, so the sending end of
// the event channel lives in a process-wide slot guarded by a mutex (the one
// piece of global state the platform forces on this module). Only one
// runtime should exist at a time.
//
// `events` is thread-safe.
#ifndef CORVANE_WRAPPER_JAB_RUNTIME_H_
#define CORVANE_WRAPPER_JAB_RUNTIME_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "wrapper/util/channel.h"
#include "wrapper/access/jab_error.h"
#include "wrapper/access/jab_event.h"

namespace corvane {

class JabRuntime {
 public:
  // Loads the platform's bridge library (see bridge/loader.h).
  static std::expected<std::shared_ptr<JabRuntime>, JabError> start();
  // Loads the bridge library at `library_path`; for tests.
  static std::expected<std::shared_ptr<JabRuntime>, JabError> start(const std::string& library_path);

  JabRuntime(const JabRuntime&) = delete;
  JabRuntime& operator=(const JabRuntime&) = delete;
  ~JabRuntime();

  // A new receiving end of the event stream; all ends share one queue.
  Receiver<JabEvent> events() const;

  // The pump thread's thread id (the target of the quit message).
  std::uint32_t thread_id() const { return thread_id_; }

 private:
  JabRuntime(Receiver<JabEvent> events, std::thread pump_thread, std::uint32_t thread_id);
  static std::expected<std::shared_ptr<JabRuntime>, JabError> start_with(std::optional<std::string> library_path);

  std::optional<Receiver<JabEvent>> events_;  // reset first when the runtime ends
  std::thread pump_thread_;
  std::uint32_t thread_id_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_JAB_RUNTIME_H_
