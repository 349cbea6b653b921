// One connection to the agent of one JVM, shared by every calling thread.
//
// Calls overlap: each call gets a request id, writes its frame under a short
// write lock and waits for its own response. Whoever holds the read token reads
// the socket and hands every response to its waiting call (by id) and every
// event frame to the EventSink: a caller takes the token when it is free and
// reads its own reply without a thread hand-off; otherwise it sleeps until the
// token holder delivers its reply. A watcher thread per connection takes the
// token whenever data arrives that no caller is reading (events, replies left
// behind by a caller that finished first). So a slow call never queues the
// others behind it, and a lone caller pays no extra thread wake-up.
//
// A call fails (nullopt) when the connection is closed or broken (the JVM
// exited or was killed: every waiting call is woken with failure at once), or
// when no response came within the call time-out. Once broken, a connection
// stays broken; the registry opens a new one on a later call.
//
// A peer that stops reading cannot hold a writer: a frame the socket has not
// taken within kWriteTimeout ends the connection, and so do more events than
// the EventSink takes, each with one line on standard error; the agent then
// frees what the connection held.
//
// A call that times out marks the connection unresponsive (the JVM is stopped
// or its agent is stuck): from then on every call fails at once instead of
// waiting out its own time-out, and at most once per probe interval a cheap
// probe request is sent in its place. Any reply that arrives (the probe's, or
// the late reply of the call that timed out) clears the mark.
//
// Each thread keeps a record of its own last call (CallRecord): whether it
// failed for want of an answer (its time-out, the unresponsive mark, or the
// agent's own time-out on a busy event thread). A failed call is thus read for
// what it was even when a reply arriving just after it has cleared the mark.
//
// Thread-safe: call(), post() and close() may be called from any thread. The
// watcher thread holds a reference to its connection until the socket ends, so
// an open connection lives until close() (or the peer) ends it and the last
// holder lets go; the destructor never waits for a thread. When the socket
// ends, the watcher closes its descriptor at once (a broken connection that
// something still holds keeps no descriptor), taking the read token, the write
// lock and the descriptor lock so that no other thread is using it.
#ifndef CORVANE_LINUX_BRIDGE_NATIVE_VM_CONNECTION_H_
#define CORVANE_LINUX_BRIDGE_NATIVE_VM_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "linux-bridge/native/wire_protocol.h"
#include "platform/mutex.h"

namespace corvane::linux_bridge {

// Receives what the reader thread reads besides responses. Called on the
// reader thread; implementations queue the work and return quickly.
// on_event answers false when it cannot take more of that JVM's events (its
// queue is full): the connection then ends, as the JVM sends more than can be
// delivered.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool on_event(std::int32_t vm_id, std::vector<std::byte> body) = 0;
  virtual void on_closed(std::int32_t vm_id) = 0;
};

// The calling thread's last call to a JVM (or attempt to connect to one).
struct CallRecord {
  std::int32_t vm_id = 0;
  std::uint64_t connection = 0;  // VmConnection::serial(); 0: no connection was made
  bool answered = true;          // false: it failed because the JVM did not answer
};

struct Reply {
  bool success = false;
  bool timed_out = false;          // the agent's answer that the event thread did not serve the read in time
  std::vector<std::byte> results;  // the bytes after the status
  wire::FrameReader reader() const { return wire::FrameReader(results); }
};

struct ConnectFailed {
  std::string reason;
};

struct Greeting {
  std::u16string jvm_version;
  std::u16string agent_version;
  std::optional<std::u16string> display;  // nullopt: the JVM has no DISPLAY
};

class VmConnection {
 public:
  // Connects to the socket, checks that the peer runs as our user, greets the
  // agent and subscribes to the given event kinds, all within a few seconds.
  static std::expected<std::shared_ptr<VmConnection>, ConnectFailed> open(const std::string& socket_path,
                                                                          std::int32_t vm_id, EventSink* sink,
                                                                          std::uint32_t event_mask);
  ~VmConnection();
  VmConnection(const VmConnection&) = delete;
  VmConnection& operator=(const VmConnection&) = delete;

  // Sends a request built by a writer of wire_requests.h and waits for its reply.
  std::optional<Reply> call(wire::FrameWriter request);
  // Sends a request that gets no reply (its id is 0). False when broken.
  bool post(wire::FrameWriter request);

  bool alive() const { return !broken_.load(std::memory_order_acquire); }
  // False from a call's time-out until the next reply arrives.
  bool responsive() const { return !unresponsive_.load(std::memory_order_acquire); }
  std::int32_t vm_id() const { return vm_id_; }
  // Unique for the life of the process, never 0.
  std::uint64_t serial() const { return serial_; }
  // The calling thread's record of its last call; written by call() and by the registry when
  // it could not connect.
  static CallRecord& last_call();
  const Greeting& greeting() const { return greeting_; }

  // Marks the connection broken, wakes every waiting call and ends the reader.
  void close();

  static constexpr std::chrono::seconds kCallTimeout{15};
  static constexpr std::chrono::seconds kWriteTimeout{5};
  static constexpr std::chrono::milliseconds kProbeInterval{500};

 private:
  struct PendingCall;

  VmConnection(int fd, std::int32_t vm_id, EventSink* sink);
  bool send_frame(const std::vector<std::byte>& frame);
  void watch();
  // With the read token held: reads what the socket has (waiting at most
  // wait_ms for something, -1 for ever) and delivers every whole frame. False
  // when the connection has ended.
  bool read_and_deliver(int wait_ms) ABSL_EXCLUSIVE_LOCKS_REQUIRED(read_mutex_);
  void deliver_frames() ABSL_EXCLUSIVE_LOCKS_REQUIRED(read_mutex_);
  // Sends a probe while the connection is unresponsive, at most once per probe interval.
  void probe();
  void end();
  // Ends a connection whose peer cannot be served (`why`), saying so once on standard error.
  void give_up(const char* why);
  // A frame could not be written: the connection ends (given up when the peer stopped reading).
  void write_failed();
  void fail_all_pending();
  // shutdown(2) on the socket while it is open.
  void shutdown_socket();
  // Closes the descriptor; the watcher calls it once the connection has ended.
  void release_socket();

  // Open until release_socket; written under read_mutex_, write_mutex_ and fd_mutex_ together,
  // so holding any one of them is enough to read it (and the watcher, its only writer, reads it
  // freely): a rule the analysis cannot state, so fd_ carries no annotation.
  int fd_;
  Mutex fd_mutex_;
  const std::int32_t vm_id_;
  const std::uint64_t serial_;
  EventSink* const sink_;
  Greeting greeting_;
  std::atomic<bool> broken_{false};
  std::atomic<bool> unresponsive_{false};
  std::atomic<std::int64_t> last_probe_ns_{0};  // steady clock
  std::atomic<std::uint32_t> next_id_{1};
  Mutex write_mutex_;
  Mutex pending_mutex_;
  std::unordered_map<std::uint32_t, PendingCall*> pending_ ABSL_GUARDED_BY(pending_mutex_);
  std::atomic<bool> end_reported_{false};
  std::atomic<bool> given_up_{false};
  std::atomic<bool> stopped_reading_{false};
  Mutex read_mutex_;                                           // the read token
  std::vector<std::byte> input_ ABSL_GUARDED_BY(read_mutex_);  // bytes read, not yet delivered
  std::size_t input_filled_ ABSL_GUARDED_BY(read_mutex_) = 0;
};

}  // namespace corvane::linux_bridge

#endif  // CORVANE_LINUX_BRIDGE_NATIVE_VM_CONNECTION_H_
