// RunningCalls: what a side endpoint (the WebDriver endpoint, the inspector) is running now, so
// that its stop ends it at once instead of after its time-outs.
//
// A request's handler registers its call (the CallCancellation its waits listen to) for as long as
// it runs, and an event stream registers what ends it; stop() then cancels every running call,
// runs every stream's stop and refuses whatever would start after it. So a handler asks to start
// and answers "The server is shutting down" when refused: nothing starts once stop() has begun,
// and nothing registered before it is missed.
//
// A stream's stop runs under the registry's lock: it only marks its stream and wakes it, and takes
// no lock that is held while calling into the registry.
//
// Thread safety: every member may be called from any thread.
#ifndef CORVANE_WEBDRIVER_RUNNING_CALLS_H_
#define CORVANE_WEBDRIVER_RUNNING_CALLS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/mutex.h"
#include "server/call_cancellation.h"

namespace corvane::webdriver {

class RunningCalls {
 public:
  // Registers `cancellation` for the scope's lifetime, unless the endpoint is stopping.
  class Call {
   public:
    Call(RunningCalls& calls, CallCancellation& cancellation);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // False: stop() had begun; the handler answers that the server is shutting down.
    bool admitted() const { return admitted_; }

   private:
    RunningCalls& calls_;
    CallCancellation& cancellation_;
    const bool admitted_;
  };

  using StreamId = std::uint64_t;
  // Registers `stop` until remove_stream; nothing when the endpoint is stopping (and `stop` is
  // dropped without running).
  std::optional<StreamId> add_stream(std::function<void()> stop);
  void remove_stream(StreamId stream);

  bool stopping() const;
  // Refuses what starts from now on, cancels the running calls and stops the open streams; once.
  void stop();

 private:
  bool begin(CallCancellation& cancellation);
  void end(CallCancellation& cancellation);

  mutable Mutex mutex_;
  std::set<CallCancellation*> calls_ ABSL_GUARDED_BY(mutex_);
  std::map<StreamId, std::function<void()>> streams_ ABSL_GUARDED_BY(mutex_);
  StreamId next_stream_ ABSL_GUARDED_BY(mutex_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_RUNNING_CALLS_H_
