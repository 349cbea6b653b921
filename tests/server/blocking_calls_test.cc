// Calls whose methods block do not hold up other calls: the executor grows with them.
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "server/blocking_executor.h"
#include "server/grpc_server.h"
#include "server/socket_address.h"
#include "server/unary_call.h"
#include "tests/server/loopback_options.h"
#include "tests/server/raw_client.h"
#include "tests/server/recording_service.h"

namespace corvane {
namespace {

using testing_support::RawClient;
using testing_support::RecordingService;

// The waiting calls started, the entries awaited and the completions drained all use this number,
// so it can be changed here alone. The server options must allow at least one more running call
// than this, since ListJavaWindows runs on top of them.
constexpr int kBlockedCalls = 200;
// An upper limit for a failing run, not a delay: each wait that uses it ends as soon as its
// condition holds.
constexpr auto kPatience = std::chrono::seconds(120);

TEST(BlockingCalls, CallIsAnsweredWhileTwoHundredCallsAreBlocked) {
  silence_grpc_logging();
  RecordingService service;
  service.hold_waiters();
  auto started =
      JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), service, testing_support::loopback_test_options());
  ASSERT_TRUE(started.has_value());
  auto server = std::move(*started);
  RawClient client(server->port());

  grpc::GenericStub stub(client.channel());
  grpc::CompletionQueue queue;
  struct PendingCall {
    grpc::ClientContext context;
    grpc::ByteBuffer response;
    grpc::Status status;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
  };
  std::vector<std::unique_ptr<PendingCall>> calls;
  grpc::Slice empty_slice("", 0);
  const grpc::ByteBuffer empty_request(&empty_slice, 1);
  for (int i = 0; i < kBlockedCalls; ++i) {
    auto call = std::make_unique<PendingCall>();
    call->context.set_deadline(std::chrono::system_clock::now() + kPatience);
    call->reader = stub.PrepareUnaryCall(&call->context, "/jab.JabService/WaitFor", empty_request, &queue);
    call->reader->StartCall();
    call->reader->Finish(&call->response, &call->status, call.get());
    calls.push_back(std::move(call));
  }
  ASSERT_TRUE(service.await_waiters(kBlockedCalls, kPatience)) << service.entered_waiters() << " entered";

  const auto reply = client.call("/jab.JabService/ListJavaWindows", "");
  EXPECT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
  EXPECT_EQ(service.entered_waiters(), kBlockedCalls);

  service.release_waiters();
  for (int i = 0; i < kBlockedCalls; ++i) {
    void* tag = nullptr;
    bool ok = false;
    ASSERT_TRUE(queue.Next(&tag, &ok));
    EXPECT_TRUE(static_cast<PendingCall*>(tag)->status.ok()) << static_cast<PendingCall*>(tag)->status.error_message();
  }
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
}

TEST(BlockingExecutor, StartsAThreadPerBlockedTaskAndRetiresIdleOnes) {
  // The short idle time lets the threads retire within the test.
  BlockingExecutor executor(std::chrono::milliseconds(50));
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  constexpr int kTasks = 8;
  for (int i = 0; i < kTasks; ++i) {
    executor.submit([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      // Waiting gives up the mutex, which is what lets all eight tasks be inside at once; holding
      // it would keep running at 1.
      changed.wait(lock, [&] { return release; });
      --running;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return running == kTasks; }));
  }
  EXPECT_EQ(executor.thread_count(), static_cast<std::size_t>(kTasks));
  {
    // Set under the mutex, so a task that has just found release false cannot miss the
    // notification before it sleeps.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Idle threads end on their own; bounded polling for it.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (executor.thread_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read again after the loop, so that running out of patience fails here instead of hanging.
  EXPECT_EQ(executor.thread_count(), 0u);
  // And the executor still runs work afterwards.
  std::promise<int> done;
  // No thread is left at this point, so this task needs a newly started one.
  executor.submit([&] { done.set_value(7); });
  EXPECT_EQ(done.get_future().get(), 7);
}

// Holds every task it is given until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Counts entries and is not lowered when a task leaves, so await_entered takes the total since
  // the Gate was made.
  int entered = 0;
  bool open = false;

  BlockingExecutor::Task task() {
    // The task keeps a pointer to this Gate, which must outlive it.
    return [this] {
      std::unique_lock lock(mutex);
      ++entered;
      // Tasks and await_entered wait on the same condition variable for different things, so
      // waking just one waiter could wake the wrong one.
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
    };
  }
  bool await_entered(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return entered == count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// The idle work (the server's memory trim) runs once after the last running task ends, never while
// one runs, and again only after another task.
TEST(BlockingExecutor, IdleWorkRunsOnceWhenTheLastTaskHasEnded) {
  std::mutex mutex;
  std::condition_variable changed;
  int idle_runs = 0;
  std::size_t running_at_idle_work = 0;
  BlockingExecutor* self = nullptr;
  BlockingExecutor executor(
      std::chrono::seconds(10), 64, {},
      [&] {
        const std::size_t running = self->running_count() - 1;  // less the thread doing the idle work
        std::lock_guard lock(mutex);
        running_at_idle_work = std::max(running_at_idle_work, running);
        ++idle_runs;
        changed.notify_all();
      },
      std::chrono::milliseconds(20));
  self = &executor;
  auto runs_become = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return idle_runs >= count; }) && idle_runs == count;
  };
  // A long task holds the executor busy while short ones come and go: no idle work meanwhile.
  Gate gate;
  ASSERT_TRUE(executor.submit(gate.task()));
  ASSERT_TRUE(gate.await_entered(1));
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(executor.submit([&] { done.set_value(); }));
    done.get_future().get();
  }
  gate.release();
  EXPECT_TRUE(runs_become(1));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(running_at_idle_work, 0u);
    EXPECT_EQ(idle_runs, 1);  // the short tasks ended while the long one ran
  }
  // After another task it runs again, once.
  std::promise<void> done;
  ASSERT_TRUE(executor.submit([&] { done.set_value(); }));
  done.get_future().get();
  EXPECT_TRUE(runs_become(2));
}

TEST(BlockingExecutor, RefusesTasksBeyondItsThreadBound) {
  Gate gate;
  BlockingExecutor executor(std::chrono::seconds(10), 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(executor.submit(gate.task()).has_value());
  ASSERT_TRUE(gate.await_entered(3));
  bool ran = false;
  const auto refused = executor.submit([&] { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "All 3 threads for calls are busy");
  // The refused submit started no thread.
  EXPECT_EQ(executor.thread_count(), 3u);
  gate.release();
  // A thread that finished its task takes the next one.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Released tasks still need a moment to return; a submit before that could find all three
  // threads busy and be refused too.
  while (executor.running_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::promise<int> done;
  ASSERT_TRUE(executor.submit([&] { done.set_value(7); }).has_value());
  EXPECT_EQ(done.get_future().get(), 7);
  // Checked last, after a later task has run, to show that the refused one was dropped and not
  // queued.
  EXPECT_FALSE(ran);
}

TEST(BlockingExecutor, ThreadTheSystemRefusesIsAnAnsweredRefusal) {
  // Throws what the std::thread constructor throws when the system has no thread to give; submit
  // has to turn it into an error value.
  BlockingExecutor executor(std::chrono::seconds(10), 8, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  bool ran = false;
  const auto refused = executor.submit([&] { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("No thread could be started for the call: ")) << refused.error();
  EXPECT_FALSE(ran);
  // A failed start must not stay counted, or it would use up part of the bound of 8.
  EXPECT_EQ(executor.thread_count(), 0u);
}

TEST(BlockingCalls, CallBeyondTheBoundGetsResourceExhausted) {
  silence_grpc_logging();
  RecordingService service;
  service.hold_waiters();
  GrpcServerOptions options = testing_support::loopback_test_options();
  options.max_running_calls = 2;
  auto started = JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), service, options);
  ASSERT_TRUE(started.has_value());
  auto server = std::move(*started);
  RawClient client(server->port());
  std::vector<std::future<testing_support::RawReply>> waits;
  for (int i = 0; i < 2; ++i) {
    waits.push_back(std::async(std::launch::async, [&] { return client.call("/jab.JabService/WaitFor", ""); }));
  }
  ASSERT_TRUE(service.await_waiters(2, kPatience));
  const auto refused = client.call("/jab.JabService/ListJavaWindows", "");
  EXPECT_EQ(refused.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(refused.message,
            "The server is too busy to take the call: All 2 threads for calls are busy; try again later.");
  service.release_waiters();
  for (auto& wait : waits) EXPECT_EQ(wait.get().code, grpc::StatusCode::OK);
}

// With every thread for calls taken by waits, a read that cannot wait is still answered (it runs
// on the thread that reaped it), and every other call is refused as before.
TEST(BlockingCalls, OnlyReadsThatCannotWaitAreAnsweredBeyondTheBound) {
  silence_grpc_logging();
  RecordingService service;
  service.hold_waiters();
  GrpcServerOptions options = testing_support::loopback_test_options();
  options.max_running_calls = 2;
  auto started = JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), service, options);
  ASSERT_TRUE(started.has_value());
  auto server = std::move(*started);
  RawClient client(server->port());
  std::vector<std::future<testing_support::RawReply>> waits;
  for (int i = 0; i < 2; ++i) {
    waits.push_back(std::async(std::launch::async, [&] { return client.call("/jab.JabService/WaitFor", ""); }));
  }
  ASSERT_TRUE(service.await_waiters(2, kPatience));
  jab::Locator no_wait;
  no_wait.set_selector("push_button");
  no_wait.set_timeout_ms(0);
  jab::Locator default_wait = no_wait;
  default_wait.clear_timeout_ms();
  jab::Locator short_wait = no_wait;
  short_wait.set_timeout_ms(1);
  jab::Locator refreshes = no_wait;
  refreshes.set_refresh_before_fail(true);
  struct Case {
    const char* method;
    const jab::Locator& request;
    bool answered;
  };
  const Case cases[] = {
      {"GetInfo", no_wait, true},     {"GetInfoFromAll", default_wait, true}, {"GetInfo", default_wait, false},
      {"GetInfo", short_wait, false}, {"GetInfo", refreshes, false},          {"GetText", no_wait, false},
      {"GetActions", no_wait, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.request.ShortDebugString());
    const auto reply = client.call(std::string("/jab.JabService/") + c.method, c.request.SerializeAsString());
    if (c.answered) {
      EXPECT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
    } else {
      EXPECT_EQ(reply.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
      EXPECT_EQ(reply.message,
                "The server is too busy to take the call: All 2 threads for calls are busy; try again later.");
    }
  }
  // A request too large to decode where it was reaped goes to the executor whatever it asks.
  jab::Locator large = no_wait;
  large.set_selector(std::string(kMaxAtOnceRequestBytes, 'a'));
  EXPECT_EQ(client.call("/jab.JabService/GetInfo", large.SerializeAsString()).code,
            grpc::StatusCode::RESOURCE_EXHAUSTED);
  service.release_waiters();
  for (auto& wait : waits) EXPECT_EQ(wait.get().code, grpc::StatusCode::OK);
}

// While a writer has the snapshot, a read that asks for no wait waits on a thread for calls, not on
// the thread that reaped it: the calls behind it on the queues are still answered.
TEST(BlockingCalls, ReadsBehindAWriterHoldUpNoOtherCall) {
  silence_grpc_logging();
  RecordingService service;
  service.hold_snapshot();
  auto started =
      JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), service, testing_support::loopback_test_options());
  ASSERT_TRUE(started.has_value());
  auto server = std::move(*started);
  RawClient client(server->port());
  jab::Locator no_wait;
  no_wait.set_selector("push_button");
  no_wait.set_timeout_ms(0);
  // More than there are threads draining the queues.
  constexpr int kReads = 8;
  std::vector<std::future<testing_support::RawReply>> reads;
  for (int i = 0; i < kReads; ++i) {
    reads.push_back(std::async(std::launch::async, [&, i] {
      return client.call(i % 2 == 0 ? "/jab.JabService/GetInfo" : "/jab.JabService/GetInfoFromAll",
                         no_wait.SerializeAsString());
    }));
  }
  ASSERT_TRUE(service.await_waiters(kReads, kPatience)) << service.entered_waiters() << " entered";
  const auto reply = client.call("/jab.JabService/ListJavaWindows", "");
  EXPECT_EQ(reply.code, grpc::StatusCode::OK) << reply.message;
  service.release_waiters();
  for (auto& read : reads) EXPECT_EQ(read.get().code, grpc::StatusCode::OK);
}

}  // namespace
}  // namespace corvane
