#include "linux-bridge/native/vm_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "linux-bridge/native/wire_requests.h"

namespace corvane::linux_bridge {
namespace {

constexpr int kHandshakeTimeoutMs = 5000;

constexpr const char* kNotReading = "it does not read what is sent to it";
constexpr const char* kFlooding = "it sends events faster than they can be delivered";

// Reads exactly n bytes, waiting at most the handshake time for each part.
bool read_exact_before_deadline(int fd, std::byte* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, kHandshakeTimeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    ssize_t got = recv(fd, out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::atomic<std::uint64_t> next_serial{1};

}  // namespace

CallRecord& VmConnection::last_call() {
  thread_local CallRecord record;
  return record;
}

// One waiting call. Each calling thread reuses its own slot: a thread waits for
// one reply at a time.
struct VmConnection::PendingCall {
  Mutex mutex;
  CondVar done_changed;
  bool done ABSL_GUARDED_BY(mutex) = false;
  std::optional<Reply> reply ABSL_GUARDED_BY(mutex);
};

VmConnection::VmConnection(int fd, std::int32_t vm_id, EventSink* sink)
    : fd_(fd), vm_id_(vm_id), serial_(next_serial.fetch_add(1, std::memory_order_relaxed)), sink_(sink) {}

std::expected<std::shared_ptr<VmConnection>, ConnectFailed> VmConnection::open(const std::string& socket_path,
                                                                               std::int32_t vm_id, EventSink* sink,
                                                                               std::uint32_t event_mask) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(address.sun_path)) return std::unexpected(ConnectFailed{"socket path too long"});
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(ConnectFailed{std::strerror(errno)});
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(ConnectFailed{std::strerror(error)});
  }
  // Only a JVM of our own user may answer for an application.
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != geteuid()) {
    ::close(fd);
    return std::unexpected(ConnectFailed{"peer runs as another user"});
  }
  // A JVM that stops reading must not block a writer for ever.
  timeval send_timeout{static_cast<time_t>(kWriteTimeout.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));

  std::shared_ptr<VmConnection> connection(new VmConnection(fd, vm_id, sink));
  wire::FrameWriter hello;
  hello.u32(wire::kMagic).u32(wire::kProtocolVersion);
  if (!connection->send_frame(hello.finish())) return std::unexpected(ConnectFailed{"greeting not sent"});
  std::byte length_bytes[4];
  if (!read_exact_before_deadline(fd, length_bytes, 4)) return std::unexpected(ConnectFailed{"no greeting"});
  std::uint32_t length = 0;
  std::memcpy(&length, length_bytes, 4);
  if (length < 9 || length > 64 * 1024) return std::unexpected(ConnectFailed{"bad greeting"});
  std::vector<std::byte> body(length);
  if (!read_exact_before_deadline(fd, body.data(), length)) return std::unexpected(ConnectFailed{"no greeting"});
  wire::FrameReader greeting(body);
  std::uint32_t magic = greeting.u32();
  greeting.u8();
  std::uint32_t version = greeting.u32();
  connection->greeting_.jvm_version = greeting.str_or_empty();
  connection->greeting_.agent_version = greeting.str_or_empty();
  connection->greeting_.display = greeting.str();
  if (!greeting.ok() || magic != wire::kMagic) return std::unexpected(ConnectFailed{"bad greeting"});
  if (version != wire::kProtocolVersion) return std::unexpected(ConnectFailed{"unsupported protocol version"});

  // The watcher keeps its connection alive until the socket ends, so it is
  // detached: whoever drops the last reference (possibly the watcher itself)
  // destroys the connection without waiting for any thread.
  std::thread([self = connection] { self->watch(); }).detach();
  if (event_mask != 0) {
    auto subscribed = connection->call(wire::requests::subscribe(event_mask));
    if (!subscribed || !subscribed->success) {
      // Nobody will use this connection: end it, so that its watcher lets the socket go.
      connection->close();
      return std::unexpected(ConnectFailed{"subscription refused"});
    }
  }
  return connection;
}

VmConnection::~VmConnection() {
  close();
  if (fd_ >= 0) ::close(fd_);
}

void VmConnection::close() {
  broken_.store(true, std::memory_order_release);
  shutdown_socket();
  fail_all_pending();
}

void VmConnection::shutdown_socket() {
  MutexLock lock(fd_mutex_);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void VmConnection::release_socket() {
  MutexLock read_token(read_mutex_);
  MutexLock writing(write_mutex_);
  MutexLock lock(fd_mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  input_ = {};
  input_filled_ = 0;
}

bool VmConnection::send_frame(const std::vector<std::byte>& frame) {
  MutexLock lock(write_mutex_);
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < frame.size()) {
    ssize_t sent = send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      // The write time-out ran out: the peer has stopped reading.
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) stopped_reading_.store(true);
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

void VmConnection::write_failed() {
  if (stopped_reading_.load()) {
    give_up(kNotReading);
  } else {
    close();
  }
}

bool VmConnection::post(wire::FrameWriter request) {
  if (!alive()) return false;
  if (send_frame(request.finish())) return true;
  write_failed();
  return false;
}

void VmConnection::give_up(const char* why) {
  if (alive() && !given_up_.exchange(true)) {
    std::fprintf(stderr, "corvane bridge: ended the connection to the Java application with process id %d: %s\n",
                 static_cast<int>(vm_id_), why);
  }
  close();
}

void VmConnection::probe() {
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::int64_t last = last_probe_ns_.load(std::memory_order_relaxed);
  if (now - last < std::chrono::nanoseconds(kProbeInterval).count()) return;
  if (!last_probe_ns_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  // Nobody waits for the probe: its id is in no pending call, so its reply only clears the mark.
  std::vector<std::byte> frame = wire::requests::live_count().finish();
  std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::memcpy(frame.data() + 4, &id, 4);
  if (!send_frame(frame)) write_failed();
}

std::optional<Reply> VmConnection::call(wire::FrameWriter request) {
  CallRecord& record = last_call();
  record = CallRecord{vm_id_, serial_, false};
  if (!responsive()) {
    probe();
    return std::nullopt;
  }
  thread_local PendingCall slot;
  std::vector<std::byte> frame = request.finish();
  std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::memcpy(frame.data() + 4, &id, 4);
  {
    MutexLock lock(slot.mutex);
    slot.done = false;
    slot.reply.reset();
  }
  {
    MutexLock lock(pending_mutex_);
    if (!alive()) {
      record.answered = true;  // ended: the connection's state says so
      return std::nullopt;
    }
    pending_.emplace(id, &slot);
  }
  if (!send_frame(frame)) write_failed();

  auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  auto done = [&] {
    MutexLock lock(slot.mutex);
    return slot.done;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (read_mutex_.try_lock()) {
      bool ended = false;
      {
        MutexLock token(read_mutex_, std::adopt_lock);
        // Read our own reply (and deliver whatever else comes first).
        while (!done()) {
          auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          if (!read_and_deliver(static_cast<int>(left.count()) + 1)) {
            ended = true;
            break;
          }
        }
      }
      if (ended) end();  // with the token given back
      break;
    }
    // Somebody else reads; it (or the watcher) delivers our reply.
    MutexLock lock(slot.mutex);
    slot.done_changed.wait_until(lock, deadline, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(slot.mutex) { return slot.done; });
  }

  MutexLock lock(slot.mutex);
  if (!slot.done) {
    lock.unlock();
    bool removed = false;
    {
      MutexLock pending_lock(pending_mutex_);
      removed = pending_.erase(id) == 1;
    }
    lock.lock();
    if (removed) {
      // No reply in time: the JVM is stopped or stuck. Later calls fail at once until it answers again.
      if (alive()) unresponsive_.store(true, std::memory_order_release);
      return std::nullopt;
    }
    // Not removed: a reader holds the slot and is about to complete it.
    slot.done_changed.wait(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(slot.mutex) { return slot.done; });
  }
  // A reply, or the connection's end (whose state tells itself): only the agent's time-out is no answer.
  record.answered = !slot.reply || !slot.reply->timed_out;
  return std::move(slot.reply);
}

void VmConnection::fail_all_pending() {
  std::unordered_map<std::uint32_t, PendingCall*> waiting;
  {
    MutexLock lock(pending_mutex_);
    waiting.swap(pending_);
  }
  for (auto& [id, slot] : waiting) {
    MutexLock lock(slot->mutex);
    slot->done = true;
    slot->reply.reset();
    slot->done_changed.notify_one();
  }
}

void VmConnection::end() {
  broken_.store(true, std::memory_order_release);
  shutdown_socket();
  fail_all_pending();
  if (!end_reported_.exchange(true)) sink_->on_closed(vm_id_);
}

bool VmConnection::read_and_deliver(int wait_ms) {
  if (!alive()) return false;
  pollfd ready{fd_, POLLIN, 0};
  int polled = poll(&ready, 1, wait_ms);
  if (polled < 0) return errno == EINTR;
  if (polled == 0) return true;
  if (input_.size() - input_filled_ < 4096) input_.resize(std::max<std::size_t>(64 * 1024, input_.size() * 2));
  ssize_t got = recv(fd_, input_.data() + input_filled_, input_.size() - input_filled_, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got == 0) return false;
  input_filled_ += static_cast<std::size_t>(got);
  deliver_frames();
  return alive();
}

void VmConnection::deliver_frames() {
  std::size_t at = 0;
  while (input_filled_ - at >= 4) {
    std::uint32_t length = 0;
    std::memcpy(&length, input_.data() + at, 4);
    if (length < 5 || length > wire::kMaxFrame) {
      broken_.store(true, std::memory_order_release);
      break;
    }
    if (input_filled_ - at - 4 < length) {
      if (input_.size() < std::size_t{length} + 4) input_.resize(std::size_t{length} + 4 + at);
      break;
    }
    const std::byte* body = input_.data() + at + 4;
    std::uint32_t id = 0;
    std::memcpy(&id, body, 4);
    std::uint8_t code = static_cast<std::uint8_t>(body[4]);
    if (id == 0) {
      if (!sink_->on_event(vm_id_, std::vector<std::byte>(body + 4, body + length))) {
        give_up(kFlooding);
        break;
      }
    } else {
      unresponsive_.store(false, std::memory_order_release);
      PendingCall* slot = nullptr;
      {
        MutexLock lock(pending_mutex_);
        auto found = pending_.find(id);
        if (found != pending_.end()) {
          slot = found->second;
          pending_.erase(found);
        }
      }
      if (slot != nullptr) {
        MutexLock lock(slot->mutex);
        slot->reply = Reply{code == wire::kStatusSuccess, code == wire::kStatusTimedOut,
                            std::vector<std::byte>(body + 5, body + length)};
        slot->done = true;
        slot->done_changed.notify_one();
      }
    }
    at += 4 + std::size_t{length};
  }
  std::memmove(input_.data(), input_.data() + at, input_filled_ - at);
  input_filled_ -= at;
}

// Waits for data outside the token, so that a caller can take the token and
// read its own reply first; reads only what nobody else is reading.
void VmConnection::watch() {
  while (alive()) {
    pollfd ready{fd_, POLLIN, 0};
    int polled = poll(&ready, 1, -1);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    MutexLock token(read_mutex_);
    if (!read_and_deliver(0)) break;
  }
  end();
  // The JVM is gone or the connection was closed: its descriptor goes now, even while the
  // registry still holds this (broken) connection.
  release_socket();
}

}  // namespace corvane::linux_bridge
