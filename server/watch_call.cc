/*
 * Serves the streaming methods with one gRPC callback reactor per call, chosen by path from a
 * static route table. The request is read first, then decoded on the executor, which also opens
 * the feed; from there pump() moves events from the feed to the client, one write at a time. The
 * feed's ready callback, finished writes, cancellation and shutdown may come on different threads
 * and all lead to pump(), which decides from flags under one mutex what happens next. The flag
 * finishing_ lets just one status end the call.
 */
#include "server/watch_call.h"

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "server/call_cancellation.h"
#include "server/request_reading.h"
#include "server/status_message.h"
#include "server/status_texts.h"

namespace corvane {
namespace {

// One reactor for every streaming method: `Open` asks the service for the feed of a `Request`.
template <class Request, class Event>
class StreamReactor final : public grpc::ServerGenericBidiReactor, public WatchCall {
 public:
  using Feed = StreamFeed<Event>;
  using Open = std::expected<std::shared_ptr<Feed>, grpc::Status> (*)(JabServiceInterface& service,
                                                                      const Request& request,
                                                                      std::function<void()> ready);

  static std::shared_ptr<StreamReactor> create(Open open, JabServiceInterface& service, BlockingExecutor& executor,
                                               std::optional<grpc::Status> refusal) {
    std::shared_ptr<StreamReactor> reactor(new StreamReactor(open, service, executor));
    // gRPC holds only a raw pointer to the reactor, so it owns itself until OnDone. This is set
    // before an operation is started, as OnDone clears it.
    reactor->self_ = reactor;
    if (refusal) {
      reactor->finish(*refusal);
    } else {
      reactor->StartRead(&reactor->request_);
    }
    return reactor;
  }

  void OnReadDone(bool ok) override {
    if (std::optional<grpc::Status> refused = admit_request(ok, request_)) {
      finish(*refused);
      return;
    }
    // If the executor does not take the work, start() never runs and started_ stays false, so
    // pump() could not end the call; finish() does it directly.
    if (auto submitted = executor_.submit([this] { start(); }); !submitted) finish(too_busy_status(submitted.error()));
  }

  void OnWriteDone(bool ok) override {
    {
      MutexLock lock(mutex_);
      writing_ = false;
      // A failed write means that nothing more can reach the client, so it is handled as a
      // cancellation.
      if (!ok) cancelled_ = true;
    }
    pump();
  }

  // The client cancelled, went away, or its deadline passed.
  void OnCancel() override {
    {
      MutexLock lock(mutex_);
      cancelled_ = true;
    }
    stop_feed();
    pump();
  }

  void OnDone() override {
    stop_feed();
    self_.reset();  // may destroy this
  }

  grpc::ServerGenericBidiReactor* reactor() override { return this; }

  void end_for_shutdown() override {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    stop_feed();
    pump();
  }

 private:
  StreamReactor(Open open, JabServiceInterface& service, BlockingExecutor& executor)
      : open_(open), service_(service), executor_(executor) {}

  // On the executor: decode, then ask for the feed.
  void start() {
    Request request;
    if (std::optional<grpc::Status> refused = read_request(request_, request)) {
      finish(*refused);
      return;
    }
    bool skip = false;
    {
      MutexLock lock(mutex_);
      // No feed is opened for a call that has already ended, but started_ is still set below:
      // without it pump() would never send the final status.
      skip = cancelled_ || stopping_;  // pump() finishes
    }
    std::shared_ptr<Feed> feed;
    if (!skip) {
      // A strong reference would form a cycle if the feed keeps the callback: reactor, feed,
      // callback, reactor. A callback that comes before started_ is set does nothing, and the
      // pump() at the end of start() makes up for it.
      std::weak_ptr<StreamReactor> weak = self_;
      auto watched = open_(service_, request, [weak] {
        if (auto reactor = weak.lock()) reactor->pump();
      });
      if (!watched) {
        finish(watched.error());
        return;
      }
      feed = std::move(*watched);
    }
    bool ended = false;
    {
      MutexLock lock(mutex_);
      // Storing the feed and reading the flags under one lock means that a cancellation either
      // finds feed_ or has set its flag before this point. Both can happen, so stop() has to bear
      // being called more than once.
      feed_ = feed;
      started_ = true;
      ended = cancelled_ || stopping_;
    }
    // A cancellation that came meanwhile found no feed to stop.
    if (ended && feed) feed->stop();
    pump();
  }

  // Writes the next event, or ends the stream, unless a write is under way.
  void pump() {
    MutexLock lock(mutex_);
    // Returning here loses no event: after a write OnWriteDone pumps again, and before started_ is
    // set start() pumps or finishes.
    if (finishing_ || writing_ || !started_) return;
    if (cancelled_ || stopping_) {
      finishing_ = true;
      // The client's own cancellation outranks the shutdown when both are set. Events still queued
      // are dropped.
      const bool stopping = stopping_ && !cancelled_;
      // Once Finish is called, OnDone may destroy the reactor and mutex_ with it, so the lock goes
      // first.
      lock.unlock();
      Finish(stopping ? grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerShuttingDown)
                      : grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled));
      return;
    }
    // Takes a new batch only when the last is written out. For a step with two events and an end,
    // three passes follow: the first two each write an event, the third finds the queue empty and
    // finishes with the end.
    if (queue_.empty() && !end_ && feed_) {
      typename Feed::Step step = feed_->take();
      for (Event& event : step.events) queue_.push_back(std::move(event));
      end_ = std::move(step.end);
    }
    if (!queue_.empty()) {
      const std::string bytes = queue_.front().SerializeAsString();
      queue_.pop_front();
      grpc::Slice slice(bytes);
      response_ = grpc::ByteBuffer(&slice, 1);
      writing_ = true;
      lock.unlock();
      StartWrite(&response_);
      return;
    }
    if (end_) {
      finishing_ = true;
      const grpc::Status status = *end_;
      lock.unlock();
      Finish(bounded_status(status));
    }
  }

  void finish(const grpc::Status& status) {
    {
      MutexLock lock(mutex_);
      // The first to set the flag ends the call; gRPC allows only one Finish per reactor.
      if (finishing_) return;
      finishing_ = true;
    }
    Finish(bounded_status(status));
  }

  void stop_feed() {
    std::shared_ptr<Feed> feed;
    {
      MutexLock lock(mutex_);
      // Copied so that stop() runs outside mutex_: a feed that answered it with the ready callback
      // would enter pump() and block on the same mutex.
      feed = feed_;
    }
    if (feed) feed->stop();
  }

  const Open open_;
  JabServiceInterface& service_;
  BlockingExecutor& executor_;
  std::shared_ptr<StreamReactor> self_;
  grpc::ByteBuffer request_;
  Mutex mutex_;
  std::shared_ptr<Feed> feed_ ABSL_GUARDED_BY(mutex_);
  std::deque<Event> queue_ ABSL_GUARDED_BY(mutex_);  // taken from the feed, not yet written
  std::optional<grpc::Status> end_ ABSL_GUARDED_BY(mutex_);
  // The write under way: filled under mutex_ while no write is (writing_), then read by gRPC
  // alone until OnWriteDone.
  grpc::ByteBuffer response_;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;  // the feed was asked for (or the call ended before)
  bool writing_ ABSL_GUARDED_BY(mutex_) = false;
  bool finishing_ ABSL_GUARDED_BY(mutex_) = false;
  bool cancelled_ ABSL_GUARDED_BY(mutex_) = false;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
};

// Each streaming method of the table, with its path and its reactor.
struct StreamRoute {
  std::string_view path;
  std::shared_ptr<WatchCall> (*start)(JabServiceInterface& service, BlockingExecutor& executor,
                                      std::optional<grpc::Status> refusal);
};

// A method Foo in the table becomes the path "/jab.JabService/Foo" and a function that creates its
// reactor. The lambdas capture nothing, so they convert to plain function pointers and the table
// can be constexpr.
#define CORVANE_STREAM_ROUTE(Method, Request, Response)                                                           \
  StreamRoute{"/jab.JabService/" #Method,                                                                         \
              [](JabServiceInterface& service, BlockingExecutor& executor,                                        \
                 std::optional<grpc::Status> refusal) -> std::shared_ptr<WatchCall> {                             \
                using Reactor = StreamReactor<jab::Request, jab::Response>;                                       \
                return Reactor::create([](JabServiceInterface& s, const jab::Request& r,                          \
                                          std::function<void()> ready) { return s.Method(r, std::move(ready)); }, \
                                       service, executor, std::move(refusal));                                    \
              }},
constexpr StreamRoute kStreamRoutes[] = {CORVANE_JAB_STREAMING_METHODS(CORVANE_STREAM_ROUTE)};
#undef CORVANE_STREAM_ROUTE

const StreamRoute* find_stream_route(std::string_view path) {
  for (const StreamRoute& route : kStreamRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace

bool is_streaming_path(std::string_view path) { return find_stream_route(path) != nullptr; }

std::shared_ptr<WatchCall> WatchCall::start(std::string_view path, JabServiceInterface& service,
                                            BlockingExecutor& executor, std::optional<grpc::Status> refusal) {
  const StreamRoute* route = find_stream_route(path);
  if (route == nullptr) std::abort();  // the caller asked is_streaming_path first
  return route->start(service, executor, std::move(refusal));
}

}  // namespace corvane
