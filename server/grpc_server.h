// JabGrpcServer: jab.JabService over plaintext HTTP/2, served by gRPC's callback generic API.
//
// Why a generic service with its own request decoder, and what it answers: docs/wire-contract.md.
// Its parts: the routing (here), unary calls with the route table expanded from jab.proto
// (unary_call.h), Watch streams (watch_call.h), the shared request-reading step
// (request_reading.h), server reflection (reflection.h), status messages (status_message.h) and
// the caller check (caller_check.h).
//
// The server sees each call's path and raw request bytes and handles the wire contract itself:
// the paths "/jab.JabService/<Method>" of the service's methods are routed to a JabServiceInterface;
// any other path that is not one of the standard services below gets UNIMPLEMENTED with no message
// text. A call must carry one request message: none at all is
// INTERNAL "Missing request message."; more than 4194304 bytes is OUT_OF_RANGE "Error, decoded
// message length too large: found N bytes, the limit is: 4194304 bytes"; bytes that do not decode
// (request_decoder.h) are INTERNAL with the decoder's text. Only the identity encoding is accepted;
// gRPC itself refuses compressed requests. gRPC's own receive limit is set far above 4 MiB only as
// a guard against memory exhaustion, so that the refusal above is the one clients see.
// Beside it the server offers the standard grpc.health.v1.Health service (the server, "", and
// "jab.JabService" are SERVING until shutdown) and server reflection (v1alpha), which lists
// jab.JabService and describes it from the descriptors compiled in with jab.proto.
// The unary calls are served from an asynchronous generic service on completion queues drained by
// threads of the server's own (unary_call.h): a method that cannot wait (a GetInfo that asks for no
// wait, a GetInfoFromAll) runs where its completion is reaped; every other method body runs on a
// BlockingExecutor, never on gRPC's threads nor the drain threads, so blocked methods never delay
// other calls; at most GrpcServerOptions::max_running_calls of those run at once.
// The streaming routes ("/jab.JabService/Watch", "/jab.JabService/Record": server-streaming calls) use the executor
// only to decode its request and open the service's WatchFeed; while the stream is open it holds no thread: each event
// is written when the feed signals it or the previous write completes, so a thousand open streams cost no executor
// threads and never crowd out the unary calls. Destroying or shutting down the server ends open streams with
// UNAVAILABLE kServerShuttingDown. A call that is cancelled (by its client, a lost connection or its deadline) before
// its body starts gets CANCELLED (kCallCancelled) without running; one cancelled while its body waits wakes the wait
// (CallCancellation), which then ends with that status. Half a second after the last running call
// has ended, the memory the allocator holds free is given back to the system
// (platform::release_free_memory), so that the server's resident size returns near its base after
// heavy calls.
//
// Binding: start() first binds a plain socket to the address (SO_REUSEADDR, as gRPC does) to learn
// the operating system's error for an address that cannot be bound, since gRPC only says that it
// failed; SO_REUSEPORT stays off so that a port in use by another server is an error.
//
// Peers: see GrpcServerOptions::allow_other_users. The rule covers every path the port serves:
// jab.JabService's in the routing, health and reflection in an interceptor that ends their calls
// with the same status before their handlers read a request.
//
// Ownership: the server keeps a reference to the service, which must outlive it. Destroying the
// server shuts it down (waiting for calls in progress) and then joins the executor's threads.
//
// Thread safety: port() any time; wait() from one thread; shutdown() from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "server/call_cancellation.h"
#include "server/error_report.h"
#include "server/request_reading.h"  // kMaxRequestMessageBytes
#include "server/service_interface.h"
#include "server/socket_address.h"
#include "server/status_message.h"  // bounded_status_message, kMaxStatusMessageWireBytes
#include "server/status_texts.h"

namespace corvane {

// Binding the listener failed; `os_error` is the system's error number for the failed bind
// (errno; the Winsock error on Windows) and `os_error_text` the system's text for it; 0 and
// empty when unknown.
struct TransportError {
  int os_error = 0;
  std::string os_error_text;
};
std::string display(const TransportError& error);  // "transport error"
// "<system text> (os error N)".
std::string cause_display(const TransportError& error);
ErrorReport to_report(const TransportError& error);

// Routes the gRPC library's own log lines nowhere, so that standard error carries only the
// program's lines. Call before any other use of gRPC.
void silence_grpc_logging();

struct GrpcServerOptions {
  // How long an executor thread without work stays alive.
  std::chrono::milliseconds executor_idle_timeout = std::chrono::seconds(10);
  // The most method bodies that run at once, each on its own thread. A call beyond them, or one
  // whose thread the system refuses, gets RESOURCE_EXHAUSTED "The server is too busy to take the
  // call: <why>; try again later."
  std::size_t max_running_calls = 512;
  // On a loopback address the server serves only calls from processes of its own user: the
  // owner of the client's end of the connection is looked up (platform::loopback_peer_user),
  // and any other peer, or one whose owner cannot be found, gets PERMISSION_DENIED
  // (kOtherUserRefused, kUnknownUserRefused) before its request is read. True lets every peer
  // call. On any other address no peer can be identified and every call is served.
  bool allow_other_users = false;
};

class JabGrpcServer {
 public:
  static std::expected<std::unique_ptr<JabGrpcServer>, TransportError> start(const SocketAddress& address,
                                                                             JabServiceInterface& service,
                                                                             const GrpcServerOptions& options = {});
  ~JabGrpcServer();
  JabGrpcServer(const JabGrpcServer&) = delete;
  JabGrpcServer& operator=(const JabGrpcServer&) = delete;

  // The bound port (the system's choice when port 0 was asked for).
  int port() const;
  // Method bodies running now; for tests and diagnosis.
  std::size_t running_calls() const;
  // Blocks until the server has shut down.
  void wait();
  // Takes no more calls and ends the open Watch streams with UNAVAILABLE kServerShuttingDown;
  // returns once the calls in progress have ended. Without `grace` it waits for them however long
  // they take; with it, the calls still running after `grace` are cancelled (a waiting method then
  // ends at once) and answer UNAVAILABLE kServerShuttingDown; five seconds later the library
  // cancels whatever still runs.
  void shutdown(std::optional<std::chrono::milliseconds> grace = std::nullopt);

  struct Parts;

 private:
  explicit JabGrpcServer(std::unique_ptr<Parts> parts);
  void mark_not_serving();
  std::unique_ptr<Parts> parts_;
};

}  // namespace corvane
