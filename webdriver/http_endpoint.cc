#include "webdriver/http_endpoint.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <set>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "server/call_cancellation.h"
#include "server/status_texts.h"
#include "webdriver/wire_texts.h"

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

platform::SocketAddressBytes to_bytes(const SocketAddress& address) {
  platform::SocketAddressBytes bytes;
  bytes.family = address.family == SocketAddress::Family::IPv4 ? platform::SocketAddressBytes::Family::IPv4
                                                               : platform::SocketAddressBytes::Family::IPv6;
  bytes.octets = address.octets;
  bytes.port = address.port;
  bytes.scope_id = address.scope_id;
  return bytes;
}

std::optional<SocketAddress> endpoint_of(const std::string& ip, int port) {
  const std::string text = ip.find(':') != std::string::npos ? "[" + ip + "]:" + std::to_string(port)
                                                              : ip + ":" + std::to_string(port);
  auto parsed = parse_socket_address(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

void write_reply(httplib::Response& response, const Reply& reply) {
  response.status = reply.http_status;
  response.set_content(reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json; charset=utf-8");
  response.set_header("Cache-Control", "no-cache");
}

}  // namespace

struct HttpEndpoint::Parts {
  Parts(JabServiceInterface& service, EndpointOptions endpoint_options)
      : options(std::move(endpoint_options)), commands(service, options.commands) {}

  EndpointOptions options;
  Commands commands;
  httplib::Server server;
  std::thread listener;
  int port = 0;
  bool check_callers = false;
  SocketAddress listening;
  // The commands running now, each with the cancellation its waits listen to, so that a stop ends
  // them at once instead of after their time-outs; none starts once `stopping` is set.
  std::atomic<bool> listener_ended{false};  // listen_after_bind returned (it failed, or stop())
  Mutex running_mutex;
  std::set<CallCancellation*> running ABSL_GUARDED_BY(running_mutex);
  bool stopping ABSL_GUARDED_BY(running_mutex) = false;
};

std::expected<std::unique_ptr<HttpEndpoint>, ErrorReport> HttpEndpoint::start(const SocketAddress& address,
                                                                               JabServiceInterface& service,
                                                                               EndpointOptions options) {
  auto parts = std::make_unique<Parts>(service, std::move(options));
  Parts* p = parts.get();
  p->listening = address;
  p->check_callers = is_loopback(address) && !p->options.allow_other_users;
  const std::size_t max_connections = p->options.max_connections;
  p->server.new_task_queue = [max_connections] { return new ConnectionThreads(max_connections); };
  p->server.set_payload_max_length(p->options.max_body_bytes);
  p->server.set_read_timeout(p->options.read_timeout);
  p->server.set_write_timeout(p->options.write_timeout);
  p->server.set_keep_alive_timeout(30);
  p->server.set_keep_alive_max_count(1000000);
  // An answer is written as its headers and then its body: without TCP_NODELAY the body waits for the
  // client's delayed acknowledgement of the headers (40 ms on Linux). Accepted sockets inherit it.
  p->server.set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });

  p->server.set_pre_routing_handler([p](const httplib::Request& request, httplib::Response& response) {
    if (answering_refused_connection) {
      write_reply(response, error_reply(WireError{ErrorCode::UnknownError,
                                                  kTooManyConnections + std::to_string(p->options.max_connections)}));
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (p->check_callers) {
      std::optional<SocketAddress> peer = endpoint_of(request.remote_addr, request.remote_port);
      SocketAddress own = p->listening;
      own.port = static_cast<std::uint16_t>(p->port);
      const platform::PeerUser user =
          peer ? platform::loopback_peer_user(to_bytes(*peer), to_bytes(own)) : platform::PeerUser::Unknown;
      if (user != platform::PeerUser::Same) {
        write_reply(response, error_reply(WireError{ErrorCode::UnknownError, user == platform::PeerUser::Other
                                                                                 ? kOtherUserRefusedText
                                                                                 : kUnknownUserRefusedText}));
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto command = [p](const httplib::Request& request, httplib::Response& response) {
    CallCancellation cancellation;
    {
      MutexLock lock(p->running_mutex);
      if (p->stopping) {
        response.set_header("Connection", "close");
        write_reply(response, error_reply(WireError{ErrorCode::UnknownError, kServerShuttingDown}));
        return;
      }
      p->running.insert(&cancellation);
    }
    {
      CallCancellation::CurrentScope current(cancellation);
      write_reply(response, p->commands.handle(request.method, request.path, request.body));
    }
    MutexLock lock(p->running_mutex);
    p->running.erase(&cancellation);
  };
  p->server.Get(".*", command);
  p->server.Post(".*", command);
  p->server.Delete(".*", command);
  p->server.Put(".*", command);
  p->server.Patch(".*", command);
  p->server.Options(".*", command);
  // What the library answers itself (a body over the limit, a request it cannot read) in the
  // protocol's form.
  p->server.set_error_handler([p](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 413) {
      write_reply(response, error_reply(WireError{ErrorCode::InvalidArgument,
                                                  kBodyTooLarge + std::to_string(p->options.max_body_bytes)}));
      return;
    }
    write_reply(response, error_reply(WireError{ErrorCode::InvalidArgument, kMalformedRequest}));
  });
  p->server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    write_reply(response, error_reply(WireError{ErrorCode::UnknownError, kMalformedRequest}));
  });

  const std::string host = host_text(address);
  if (address.port == 0) {
    p->port = p->server.bind_to_any_port(host);
  } else if (p->server.bind_to_port(host, address.port)) {
    p->port = address.port;
  } else {
    p->port = -1;
  }
  if (p->port <= 0) {
    return std::unexpected(ErrorReport{"transport error", "the WebDriver endpoint could not listen on " + to_text(address)});
  }
  p->listener = std::thread([p] {
    p->server.listen_after_bind();
    p->listener_ended.store(true);
  });
  // The library's stop() does nothing before its loop runs: a stop that came sooner (a SIGTERM just
  // after start-up) would leave the listener in accept() for good.
  while (!p->server.is_running() && !p->listener_ended.load()) std::this_thread::yield();
  return std::unique_ptr<HttpEndpoint>(new HttpEndpoint(std::move(parts)));
}

HttpEndpoint::HttpEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HttpEndpoint::~HttpEndpoint() {
  {
    MutexLock lock(parts_->running_mutex);
    parts_->stopping = true;
    for (CallCancellation* running : parts_->running) running->cancel();
  }
  parts_->server.stop();
  if (parts_->listener.joinable()) parts_->listener.join();
}

int HttpEndpoint::port() const { return parts_->port; }

std::size_t HttpEndpoint::session_count() const { return parts_->commands.session_count(); }

std::expected<std::unique_ptr<SideEndpoint>, ErrorReport> start_webdriver_endpoint(
    const SocketAddress& address, JabServiceInterface& service, const SideEndpointSettings& settings) {
  EndpointOptions options;
  options.allow_other_users = settings.allow_other_users;
  options.commands.max_sessions = settings.max_sessions;
  auto started = HttpEndpoint::start(address, service, std::move(options));
  if (!started) return std::unexpected(started.error());
  return std::unique_ptr<SideEndpoint>(std::move(*started));
}

}  // namespace corvane::webdriver
