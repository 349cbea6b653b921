// The WebDriver endpoint's HTTP/1.1 server (cpp-httplib), beside the gRPC port.
//
// Every request is answered by Commands (commands.h) with a JSON body. Limits, each refused in the
// protocol's error form: a body over `max_body_bytes` is `invalid argument`; a connection beyond
// `max_connections` open at once gets `unknown error` and is closed (it is answered on a thread
// of its own, so it never waits behind the others); a client that sends nothing for
// `read_timeout` or does not read for `write_timeout` is dropped. Connections live on the
// endpoint's own threads, one each, where commands may block for as long as their waits last.
//
// Who may call: as the gRPC port (startup.h): on a loopback address only processes of the
// server's user, unless allow_other_users; every request's peer is looked up
// (platform::loopback_peer_user) and any other is answered `unknown error` with the gRPC port's
// refusal text, before its body is read as a command.
//
// Thread safety: start and the destructor from one thread; the server runs on its own threads.
#ifndef CORVANE_WEBDRIVER_HTTP_ENDPOINT_H_
#define CORVANE_WEBDRIVER_HTTP_ENDPOINT_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>

#include "server/error_report.h"
#include "server/service_interface.h"
#include "server/socket_address.h"
#include "server/startup.h"
#include "webdriver/commands.h"

namespace corvane::webdriver {

struct EndpointOptions {
  CommandOptions commands;
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_connections = 64;
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  bool allow_other_users = false;
};

class HttpEndpoint final : public SideEndpoint {
 public:
  static std::expected<std::unique_ptr<HttpEndpoint>, ErrorReport> start(const SocketAddress& address,
                                                                         JabServiceInterface& service,
                                                                         EndpointOptions options);
  // Stops listening, closes the connections and ends every session.
  ~HttpEndpoint() override;

  int port() const override;
  std::size_t session_count() const;

  struct Parts;

 private:
  explicit HttpEndpoint(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The starter run_server takes (server/startup.h), with the default limits.
std::expected<std::unique_ptr<SideEndpoint>, ErrorReport> start_webdriver_endpoint(
    const SocketAddress& address, JabServiceInterface& service, const SideEndpointSettings& settings);

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_HTTP_ENDPOINT_H_
