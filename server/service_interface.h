// JabServiceInterface: the operations of jab.JabService as plain C++ calls.
//
// The methods are those of jab.proto, expanded from its method table (proto/jab_methods.h): a
// unary method added to jab.proto becomes a pure virtual here, a route of the gRPC glue and a
// declaration of every implementation without further edits; only its body is written by hand.
//
// The gRPC glue (grpc_server.h) routes each call by its path, decodes the request into the generated
// message, and then calls the matching method here on a blocking executor thread, never on one of
// gRPC's own threads, so an implementation may block (locks, waits of up to a minute, bridge calls);
// only a GetInfo that asks for no wait and GetInfoFromAll run on the glue's own drain threads
// (unary_call.h), so those two must do no more than read the snapshot under its shared lock.
// The request is owned by the glue and lives for the duration of the call; the response is an empty
// message owned by the glue, and is sent only when the returned status is OK. A non-OK status is sent
// with its code and message text and no response message.
//
// Thread safety: the glue calls methods concurrently from many threads, including the same method at
// once; implementations must be thread-safe. The glue keeps the object alive for as long as the
// server runs.
#pragma once

#include <grpcpp/support/status.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "proto/jab.pb.h"
#include "proto/jab_methods.h"

namespace corvane {

struct TreeState;
class JabServiceInterface;

// A service over a selection and snapshot of its own, beside the shared one (a WebDriver
// session's): the same methods, the same bridge and tree updater; `state` is its snapshot, for
// reads that need the nodes themselves (element references).
struct SessionService {
  std::unique_ptr<JabServiceInterface> service;
  std::shared_ptr<TreeState> state;
};

// A running stream of a server-streaming method (Watch, Record), as the service hands it to the
// gRPC layer: what is new and not yet taken by the stream's writer. Watch's feed coalesces its
// changes, so that a writer that falls behind takes the way from what it last took to the latest
// state in one step, never the whole history.
template <class Event>
class StreamFeed {
 public:
  virtual ~StreamFeed() = default;

  struct Step {
    std::vector<Event> events;        // to write, in this order (may be empty)
    std::optional<grpc::Status> end;  // when set, the stream ends with it after the events
  };
  // What is new since the last take(). Quick: it never takes the snapshot's lock.
  virtual Step take() = 0;
  // The stream is over (cancelled, or ended): the feed stops following the application. Idempotent.
  virtual void stop() = 0;
};

using WatchFeed = StreamFeed<jab::WatchEvent>;

class JabServiceInterface {
 public:
  virtual ~JabServiceInterface() = default;

  // One pure virtual per unary method of jab.proto (jab_methods.h):
  //   virtual grpc::Status Method(const jab::Request& request, jab::Response* response) = 0;
#define CORVANE_DECLARE_UNARY(Method, Request, Response) \
  virtual grpc::Status Method(const jab::Request& request, jab::Response* response) = 0;
  CORVANE_JAB_UNARY_METHODS(CORVANE_DECLARE_UNARY)
#undef CORVANE_DECLARE_UNARY

  // One virtual per server-streaming method of jab.proto (jab_methods.h):
  //   virtual std::expected<std::shared_ptr<StreamFeed<jab::Response>>, grpc::Status>
  //       Method(const jab::Request& request, std::function<void()> ready);
  // Starts the stream and returns its feed, or the status that ends the call at once. `ready` is
  // called, from any thread and possibly before the method returns, whenever take() has something
  // new (an event or the end); it must not block. Unlike the unary methods these return at once:
  // the stream itself occupies no thread. Services that do not offer one answer UNIMPLEMENTED.
#define CORVANE_DECLARE_STREAMING(Method, Request, Response)                              \
  virtual std::expected<std::shared_ptr<StreamFeed<jab::Response>>, grpc::Status> Method( \
      const jab::Request& request, std::function<void()> ready) {                         \
    (void)request;                                                                        \
    (void)ready;                                                                          \
    return std::unexpected(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));            \
  }
  CORVANE_JAB_STREAMING_METHODS(CORVANE_DECLARE_STREAMING)
#undef CORVANE_DECLARE_STREAMING

  // Whether a read of the snapshot started now would begin without waiting (no SelectWindow,
  // RefreshTree or update holds it or waits for it). The unary layer runs a read that asks for no
  // wait on its own thread only then: a long writer holds up the reads it must, not every call.
  virtual bool reads_at_once() const { return true; }

  // A new SessionService; nothing for services that cannot follow more than one snapshot.
  virtual std::optional<SessionService> open_session() { return std::nullopt; }
};

}  // namespace corvane
