#include "webdriver/http_endpoint.h"

#include "server/call_cancellation.h"
#include "server/status_texts.h"
#include "webdriver/http_host.h"
#include "webdriver/running_calls.h"
#include "webdriver/wire_texts.h"

namespace corvane::webdriver {
namespace {

void write_reply(httplib::Response& response, const Reply& reply) {
  response.status = reply.http_status;
  response.set_content(reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json; charset=utf-8");
  response.set_header("Cache-Control", "no-cache");
}

HostLimits host_limits(const EndpointOptions& options) {
  return HostLimits{options.max_body_bytes, options.max_connections, options.read_timeout, options.write_timeout,
                    options.allow_other_users};
}

}  // namespace

struct HttpEndpoint::Parts {
  Parts(const SocketAddress& address, JabServiceInterface& service, EndpointOptions endpoint_options)
      : options(std::move(endpoint_options)),
        commands(service, options.commands),
        host(address, host_limits(options)) {}

  EndpointOptions options;
  Commands commands;
  // The commands running now, so that a stop ends them at once instead of after their time-outs.
  RunningCalls running;
  // Last: it goes first, joining the connection threads before what their handlers use.
  HttpHost host;
};

std::expected<std::unique_ptr<HttpEndpoint>, ErrorReport> HttpEndpoint::start(const SocketAddress& address,
                                                                              JabServiceInterface& service,
                                                                              EndpointOptions options) {
  auto parts = std::make_unique<Parts>(address, service, std::move(options));
  Parts* p = parts.get();
  httplib::Server& server = p->host.server();
  server.set_pre_routing_handler([p](const httplib::Request& request, httplib::Response& response) {
    const Refusal refusal = p->host.refusal(request);
    if (refusal == Refusal::None) return httplib::Server::HandlerResponse::Unhandled;
    const std::string text = refusal == Refusal::TooManyConnections
                                 ? kTooManyConnections + std::to_string(p->options.max_connections)
                             : refusal == Refusal::OtherUser ? kOtherUserRefusedText
                                                             : kUnknownUserRefusedText;
    write_reply(response, error_reply(WireError{ErrorCode::UnknownError, text}));
    response.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto command = [p](const httplib::Request& request, httplib::Response& response) {
    CallCancellation cancellation;
    const RunningCalls::Call call(p->running, cancellation);
    if (!call.admitted()) {
      response.set_header("Connection", "close");
      write_reply(response, error_reply(WireError{ErrorCode::UnknownError, kServerShuttingDown}));
      return;
    }
    CallCancellation::CurrentScope current(cancellation);
    write_reply(response, p->commands.handle(request.method, request.path, request.body));
  };
  server.Get(".*", command);
  server.Post(".*", command);
  server.Delete(".*", command);
  server.Put(".*", command);
  server.Patch(".*", command);
  server.Options(".*", command);
  // What the library answers itself (a body over the limit, a request it cannot read) in the
  // protocol's form.
  server.set_error_handler([p](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 413) {
      write_reply(response, error_reply(WireError{ErrorCode::InvalidArgument,
                                                  kBodyTooLarge + std::to_string(p->options.max_body_bytes)}));
      return;
    }
    write_reply(response, error_reply(WireError{ErrorCode::InvalidArgument, kMalformedRequest}));
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    write_reply(response, error_reply(WireError{ErrorCode::UnknownError, kMalformedRequest}));
  });

  if (auto listening = p->host.listen("the WebDriver endpoint"); !listening) {
    return std::unexpected(listening.error());
  }
  return std::unique_ptr<HttpEndpoint>(new HttpEndpoint(std::move(parts)));
}

HttpEndpoint::HttpEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HttpEndpoint::~HttpEndpoint() {
  parts_->running.stop();
  parts_->host.server().stop();
}

int HttpEndpoint::port() const { return parts_->host.port(); }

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
