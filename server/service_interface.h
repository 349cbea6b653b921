// JabServiceInterface: the operations of jab.JabService as plain C++ calls.
//
// The gRPC glue (grpc_server.h) routes each call by its path, decodes the request into the generated
// message, and then calls the matching method here on a blocking executor thread, never on one of
// gRPC's own threads, so an implementation may block (locks, waits of up to a minute, bridge calls).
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

// A running Watch, as the service hands it to the gRPC layer: the changes not yet taken by the
// stream's writer, coalesced, so that a writer that falls behind takes the way from what it last
// took to the latest state in one step, never the whole history.
class WatchFeed {
 public:
  virtual ~WatchFeed() = default;

  struct Step {
    std::vector<jab::WatchEvent> events;  // to write, in this order (may be empty)
    std::optional<grpc::Status> end;      // when set, the stream ends with it after the events
  };
  // What is new since the last take(). Quick: it never takes the snapshot's lock.
  virtual Step take() = 0;
  // The stream is over (cancelled, or ended): the feed stops following the snapshot. Idempotent.
  virtual void stop() = 0;
};

class JabServiceInterface {
 public:
  virtual ~JabServiceInterface() = default;

  virtual grpc::Status ListJavaWindows(const jab::Empty& request, jab::ListJavaWindowsResponse* response) = 0;
  virtual grpc::Status SelectWindow(const jab::WindowInfo& request, jab::Empty* response) = 0;
  virtual grpc::Status GetSelectedWindowHwnd(const jab::Empty& request,
                                             jab::GetSelectedWindowHwndResponse* response) = 0;
  virtual grpc::Status RefreshTree(const jab::Empty& request, jab::Empty* response) = 0;
  virtual grpc::Status GetVersionInfo(const jab::Empty& request, jab::VersionInfo* response) = 0;
  virtual grpc::Status WaitFor(const jab::Locator& request, jab::Empty* response) = 0;
  virtual grpc::Status Race(const jab::RaceRequest& request, jab::RaceResponse* response) = 0;
  virtual grpc::Status GetInfo(const jab::Locator& request, jab::ElementInfo* response) = 0;
  virtual grpc::Status GetInfoFromAll(const jab::Locator& request, jab::GetInfoFromAllResponse* response) = 0;
  virtual grpc::Status GetText(const jab::Locator& request, jab::GetTextResponse* response) = 0;
  virtual grpc::Status GetActions(const jab::Locator& request, jab::GetActionsResponse* response) = 0;
  virtual grpc::Status DoAction(const jab::DoActionRequest& request, jab::Empty* response) = 0;
  virtual grpc::Status SetText(const jab::SetTextRequest& request, jab::Empty* response) = 0;
  virtual grpc::Status Focus(const jab::Locator& request, jab::Empty* response) = 0;
  virtual grpc::Status Select(const jab::SelectRequest& request, jab::Empty* response) = 0;
  virtual grpc::Status ClearSelection(const jab::Locator& request, jab::Empty* response) = 0;
  virtual grpc::Status GetSelection(const jab::Locator& request, jab::GetInfoFromAllResponse* response) = 0;
  virtual grpc::Status GetValue(const jab::Locator& request, jab::ValueResponse* response) = 0;
  virtual grpc::Status GetTable(const jab::TableRequest& request, jab::TableResponse* response) = 0;
  virtual grpc::Status WaitForWindow(const jab::WindowLocator& request, jab::WindowInfo* response) = 0;
  virtual grpc::Status CloseWindow(const jab::WindowInfo& request, jab::Empty* response) = 0;
  virtual grpc::Status PressKeys(const jab::KeysRequest& request, jab::Empty* response) = 0;
  virtual grpc::Status Screenshot(const jab::ScreenshotRequest& request, jab::ScreenshotResponse* response) = 0;
  // The only server-streaming method. Starts following the request's selector and returns the
  // feed, or the status that ends the call at once. `ready` is called, from any thread and
  // possibly before Watch returns, whenever take() has something new (an event or the end); it
  // must not block. Unlike the methods above, Watch returns at once: the stream itself occupies no
  // thread. Services that do not offer it answer UNIMPLEMENTED.
  virtual std::expected<std::shared_ptr<WatchFeed>, grpc::Status> Watch(const jab::WatchRequest& request,
                                                                        std::function<void()> ready) {
    (void)request;
    (void)ready;
    return std::unexpected(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
  }
  virtual grpc::Status Explain(const jab::Locator& request, jab::ExplainResponse* response) = 0;
  virtual grpc::Status SuggestSelectors(const jab::SuggestRequest& request, jab::SuggestResponse* response) = 0;
  virtual grpc::Status Click(const jab::ClickRequest& request, jab::Empty* response) = 0;
  virtual grpc::Status WaitForGone(const jab::Locator& request, jab::Empty* response) = 0;
  virtual grpc::Status WaitForWindowGone(const jab::WindowLocator& request, jab::Empty* response) = 0;

  // A new SessionService; nothing for services that cannot follow more than one snapshot.
  virtual std::optional<SessionService> open_session() { return std::nullopt; }
};

}  // namespace corvane
