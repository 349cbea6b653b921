// JabRuntime: the owner of the Java Access Bridge for the whole process.
//
// `start` launches a dedicated message-pump thread that readies the bridge
// (Bridge::start: the loaded library's, see loaded_bridge.h, or the one a test
// hands in), registers handlers for ten property-change events
// (name, description, state, text, child, visible data, selection, active
// descendant, table model, value) and for the Java VM shutdown event, and
// then dispatches thread messages
// until the runtime ends. `start` blocks until the pump thread has reported.
// The runtime owns that Bridge (bridge.h) and is the element layer's one way to
// it: every reference (JabObject) and event holds the runtime or its bridge.
// Bridge calls are not marshalled to the pump thread: every thread calls the
// bridge directly once `start` has returned.
//
// The runtime is shared with std::shared_ptr (by the service, by every
// JabObject). When the last holder lets go, the destructor posts a quit
// message to the pump thread and waits for it (unless it runs on the pump
// thread itself); the pump thread then removes the handlers and stops the
// bridge. Events still queued are dropped with the last receiving end.
//
// The bridge's handlers are plain C function pointers, so the sending end of
// the event channel lives in a process-wide slot guarded by a mutex (the one
// piece of global state the platform forces on this module). Only one
// runtime should exist at a time.
//
// The input events (a focus gained, a mouse click, a caret moved: see
// jab_event.h) come only while at least one InputListening from
// listen_to_input is alive: the first registers their handlers, the last one
// to go removes them. Unlike the other handlers these are set from the
// listener's thread; the bridges take their Set...FP calls from any thread.
// listen_to_input_alone is the one-at-a-time form (a recording: the user's
// input goes to one place in the whole process, whichever snapshot it records).
//
// `events`, `bridge` and the listen_to_input calls are thread-safe.
#ifndef CORVANE_WRAPPER_JAB_RUNTIME_H_
#define CORVANE_WRAPPER_JAB_RUNTIME_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "wrapper/access/bridge.h"
#include "wrapper/access/jab_error.h"
#include "wrapper/access/jab_event.h"
#include "wrapper/util/channel.h"

namespace corvane {

class JabRuntime {
 public:
  // Loads the platform's bridge library (LoadedBridge).
  static std::expected<std::shared_ptr<JabRuntime>, JabError> start();
  // Loads the bridge library at `library_path`; for tests.
  static std::expected<std::shared_ptr<JabRuntime>, JabError> start(const std::string& library_path);
  // Runs over `bridge` (for tests: a BridgeWrapper around a LoadedBridge, or
  // an implementation of their own).
  static std::expected<std::shared_ptr<JabRuntime>, JabError> start(std::unique_ptr<Bridge> bridge);

  JabRuntime(const JabRuntime&) = delete;
  JabRuntime& operator=(const JabRuntime&) = delete;
  ~JabRuntime();

  // A new receiving end of the event stream; all ends share one queue.
  Receiver<JabEvent> events() const;

  // The bridge, started; it answers its defaults once the pump has ended.
  Bridge& bridge() const { return *bridge_; }
  // The same, for what releases references through it without holding the
  // runtime (events).
  const std::shared_ptr<Bridge>& shared_bridge() const { return bridge_; }

  // The pump thread's thread id (the target of the quit message).
  std::uint32_t thread_id() const { return thread_id_; }

  // Keeps the input events coming while it lives. It must not outlive the
  // runtime (hold the runtime as long as it). Move-only.
  class InputListening {
   public:
    InputListening(InputListening&& other) noexcept;
    InputListening& operator=(InputListening&& other) noexcept;
    InputListening(const InputListening&) = delete;
    InputListening& operator=(const InputListening&) = delete;
    ~InputListening();

   private:
    friend class JabRuntime;
    explicit InputListening(JabRuntime* runtime) : runtime_(runtime) {}
    JabRuntime* runtime_;
  };
  InputListening listen_to_input();
  // An InputListening when none is alive, else nothing (checked and taken at once).
  std::optional<InputListening> listen_to_input_alone();
  // How many InputListenings are alive.
  int input_listeners() const;

 private:
  void stop_listening_to_input();

  JabRuntime(std::shared_ptr<Bridge> bridge, Receiver<JabEvent> events, std::thread pump_thread,
             std::uint32_t thread_id);

  std::shared_ptr<Bridge> bridge_;            // shared with the events, which release through it
  std::optional<Receiver<JabEvent>> events_;  // reset first when the runtime ends
  std::thread pump_thread_;
  std::uint32_t thread_id_;
  mutable Mutex input_mutex_;
  int input_listeners_ ABSL_GUARDED_BY(input_mutex_) = 0;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_JAB_RUNTIME_H_
