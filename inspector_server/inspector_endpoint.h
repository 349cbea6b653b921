// The live inspector: a web page, served beside the gRPC port by `corvane-server --inspector`, that
// shows a Java window's picture and accessibility tree and tries selectors on it.
//
// HTTP through the side endpoints' shared host (webdriver/http_host.h: its limits, threads and caller
// check). Every request also carries the endpoint's token, a random 128-bit value made at start-up
// (a browser cannot prove which user runs it, so the page's URL carries what the caller check cannot
// see): as `?token=`, the header X-Corvane-Token, or the cookie the page's first load sets
// (HttpOnly, SameSite=Strict, so that no other site's page sends it). A request without it is refused
// with 403 before any route sees it.
//
// Routes: `/` and `/assets/...` the page's files, bundled into the program at build time
// (page_files.h); POST `/api/call/METHOD` one of the service's reading and acting methods (the
// list in inspector_endpoint.cc), with the request and the answer in protobuf's JSON form (field names as in
// jab.proto); GET
// `/api/watch?selector=S` a server-sent event stream of the service's Watch (one `data:` line per
// WatchEvent; `event: end` with the status that ended it); GET `/api/record` the same of the
// service's Record (one RecordedStep per `data:` line), which begins with `event: started` and the
// recording's id, and POST `/api/record/stop?id=ID` ends that recording at once (its stream then ends
// with code OK); a page that goes away ends its recording too. One recording runs at a time in the
// server: another is the service's refusal, before any event. A method's failure is answered with the
// gRPC status' code and text as {"error":{"code":"NOT_FOUND","message":...}} and an HTTP status that
// fits; a body that is not the method's request, an unknown method or a body over the limit are 400,
// 404 and 413 in the same form, and change nothing.
//
// The inspector has a selection of its own (JabServiceInterface::open_session, where the service
// offers it): choosing a window in the page does not change the window that other clients selected.
//
// The URL is written to the user's runtime directory ($XDG_RUNTIME_DIR, mode 0600:
// url_file.h) for `corvane inspect`, and removed again when the endpoint stops.
//
// Thread safety: start and the destructor from one thread; the server runs on its own threads.
#ifndef CORVANE_INSPECTOR_SERVER_INSPECTOR_ENDPOINT_H_
#define CORVANE_INSPECTOR_SERVER_INSPECTOR_ENDPOINT_H_

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "server/error_report.h"
#include "server/service_interface.h"
#include "server/socket_address.h"
#include "server/startup.h"

namespace corvane::inspector {

struct InspectorOptions {
  std::size_t max_body_bytes = 1024 * 1024;
  std::size_t max_connections = 64;
  bool allow_other_users = false;
  // The gRPC port's address, which names the URL's file; none: no file.
  std::optional<std::string> grpc_address;
  // The token; empty: a random one.
  std::string token;
};

class InspectorEndpoint final : public SideEndpoint {
 public:
  static std::expected<std::unique_ptr<InspectorEndpoint>, ErrorReport> start(const SocketAddress& address,
                                                                              JabServiceInterface& service,
                                                                              InspectorOptions options);
  // Ends the event streams and the running calls, stops listening, removes the URL's file.
  ~InspectorEndpoint() override;

  int port() const override;
  // http://ADDRESS:PORT/?token=TOKEN (a wildcard address as 127.0.0.1).
  std::string url() const override;

  struct Parts;

 private:
  explicit InspectorEndpoint(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The starter run_server takes (server/startup.h).
std::expected<std::unique_ptr<SideEndpoint>, ErrorReport> start_inspector_endpoint(
    const SocketAddress& address, JabServiceInterface& service, const SideEndpointSettings& settings);

}  // namespace corvane::inspector

#endif  // CORVANE_INSPECTOR_SERVER_INSPECTOR_ENDPOINT_H_
