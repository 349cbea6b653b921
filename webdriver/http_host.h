// The HTTP/1.1 serving that corvane-server's side endpoints share (the WebDriver endpoint,
// webdriver/http_endpoint.h, and the inspector, inspector_server/): one cpp-httplib server with the
// endpoint's limits, a thread per connection, and the gRPC port's rule for who may call.
//
// HttpHost::configure sets, on a fresh httplib::Server: a body limit (the library answers 413), read
// and write time-outs, TCP_NODELAY, and a task queue that serves up to `max_connections` connections
// at once on threads of their own and hands the others to one thread that only refuses them.
// refusal() tells, for a request before any route sees it, whether it must be refused and with which
// of the texts below: on a thread that answers a connection beyond the limit, or when the caller check
// is on (a loopback address without allow_other_users) and the peer is not a process of the server's
// user (platform::loopback_peer_user). Each endpoint writes the refusal in its own protocol's form.
//
// Thread safety: configure, listen and the destructor from one thread; refusal() from the server's threads.
#ifndef CORVANE_WEBDRIVER_HTTP_HOST_H_
#define CORVANE_WEBDRIVER_HTTP_HOST_H_

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "server/error_report.h"
#include "server/socket_address.h"

namespace corvane::webdriver {

struct HostLimits {
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_connections = 64;
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  bool allow_other_users = false;
};

enum class Refusal { None, TooManyConnections, OtherUser, UnknownUser };

class HttpHost {
 public:
  HttpHost(const SocketAddress& address, HostLimits limits);
  // Stops the server and joins its listener.
  ~HttpHost();

  httplib::Server& server() { return server_; }
  const HostLimits& limits() const { return limits_; }
  // Binds (port 0: the system's choice) and serves on a thread of its own; `what` names the endpoint
  // in the error.
  std::expected<void, ErrorReport> listen(const char* what);
  int port() const { return port_; }
  // The bound address.
  SocketAddress bound() const;

  Refusal refusal(const httplib::Request& request) const;

 private:
  httplib::Server server_;
  const SocketAddress address_;
  const HostLimits limits_;
  const bool check_callers_;
  int port_ = 0;
  std::thread listener_;
  std::atomic<bool> listener_ended_{false};  // listen_after_bind returned (it failed, or stop())
};

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_HTTP_HOST_H_
