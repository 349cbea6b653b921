#include "webdriver/http_host.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "server/caller_check.h"

namespace corvane::webdriver {
namespace {

// Set on the thread that answers connections beyond the limit, for the whole of each connection.
thread_local bool answering_refused_connection = false;

// The endpoint's connection threads: up to `max_connections` connections are served at once, one
// thread each; the others are handed to one thread that only refuses them.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t max_connections) : max_connections_(max_connections) {
    refuser_ = std::thread([this] { refuse_loop(); });
  }
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> connection) override {
    MutexLock lock(mutex_);
    if (stopping_) return;
    std::erase_if(workers_, [](Worker& worker) {
      if (!worker.done->load()) return false;
      worker.thread.join();
      return true;
    });
    if (workers_.size() >= max_connections_) {
      refused_.push_back(std::move(connection));
      refused_ready_.notify_one();
      return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([connection = std::move(connection), done] {
                                connection();
                                done->store(true);
                              }),
                              done});
  }

  void shutdown() override {
    std::vector<Worker> workers;
    {
      MutexLock lock(mutex_);
      if (stopping_ && workers_.empty() && !refuser_.joinable()) return;
      stopping_ = true;
      workers.swap(workers_);
      refused_ready_.notify_all();
    }
    for (Worker& worker : workers) worker.thread.join();
    if (refuser_.joinable()) refuser_.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void refuse_loop() {
    answering_refused_connection = true;
    MutexLock lock(mutex_);
    while (true) {
      while (!stopping_ && refused_.empty()) refused_ready_.wait(lock);
      if (refused_.empty()) return;
      std::function<void()> connection = std::move(refused_.front());
      refused_.pop_front();
      lock.unlock();
      connection();
      connection = nullptr;
      lock.lock();
    }
  }

  const std::size_t max_connections_;
  Mutex mutex_;
  CondVar refused_ready_;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<Worker> workers_ ABSL_GUARDED_BY(mutex_);
  std::deque<std::function<void()>> refused_ ABSL_GUARDED_BY(mutex_);
  std::thread refuser_;
};

std::string host_text(const SocketAddress& address) {
  std::string text = to_text(address);
  text = text.substr(0, text.rfind(':'));
  if (!text.empty() && text.front() == '[') text = text.substr(1, text.size() - 2);
  return text;
}

std::optional<SocketAddress> endpoint_of(const std::string& ip, int port) {
  const std::string text =
      ip.find(':') != std::string::npos ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port);
  auto parsed = parse_socket_address(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

HttpHost::HttpHost(const SocketAddress& address, HostLimits limits)
    : address_(address), limits_(limits), check_callers_(is_loopback(address) && !limits.allow_other_users) {
  const std::size_t max_connections = limits_.max_connections;
  server_.new_task_queue = [max_connections] { return new ConnectionThreads(max_connections); };
  server_.set_payload_max_length(limits_.max_body_bytes);
  server_.set_read_timeout(limits_.read_timeout);
  server_.set_write_timeout(limits_.write_timeout);
  server_.set_keep_alive_timeout(30);
  server_.set_keep_alive_max_count(1000000);
  // An answer is written as its headers and then its body: without TCP_NODELAY the body waits for the
  // client's delayed acknowledgement of the headers (40 ms on Linux). Accepted sockets inherit it.
  server_.set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
}

HttpHost::~HttpHost() {
  server_.stop();
  if (listener_.joinable()) listener_.join();
}

std::expected<void, ErrorReport> HttpHost::listen(const char* what) {
  const std::string host = host_text(address_);
  if (address_.port == 0) {
    port_ = server_.bind_to_any_port(host);
  } else if (server_.bind_to_port(host, address_.port)) {
    port_ = address_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    return std::unexpected(
        ErrorReport{"transport error", std::string(what) + " could not listen on " + to_text(address_)});
  }
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    listener_ended_.store(true);
  });
  // The library's stop() does nothing before its loop runs: a stop that came sooner (a SIGTERM just
  // after start-up) would leave the listener in accept() for good.
  while (!server_.is_running() && !listener_ended_.load()) std::this_thread::yield();
  return {};
}

SocketAddress HttpHost::bound() const {
  SocketAddress own = address_;
  own.port = static_cast<std::uint16_t>(port_);
  return own;
}

Refusal HttpHost::refusal(const httplib::Request& request) const {
  if (answering_refused_connection) return Refusal::TooManyConnections;
  if (!check_callers_) return Refusal::None;
  std::optional<SocketAddress> peer = endpoint_of(request.remote_addr, request.remote_port);
  const platform::PeerUser user =
      peer ? platform::loopback_peer_user(to_platform_address(*peer), to_platform_address(bound()))
           : platform::PeerUser::Unknown;
  if (user == platform::PeerUser::Same) return Refusal::None;
  return user == platform::PeerUser::Other ? Refusal::OtherUser : Refusal::UnknownUser;
}

}  // namespace corvane::webdriver
