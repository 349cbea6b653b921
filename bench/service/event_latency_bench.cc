// Event-to-wake-up latency: the Swing test application renames a button while
// a WaitFor for the new name is waiting in the real corvane-server process
// (over loopback, with the Linux access bridge); the time from sending the
// rename to the WaitFor's return, over 200 changes: median and p99.
//
//   DISPLAY=:N build-release/bench/service/event_latency_bench [changes]
#include <grpcpp/grpcpp.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "tests/server/server_process.h"
#include "tests/swing_app/swing_app_fixture.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Sets up in a fixed order: runtime directory, application, server, channel, selected window, and
// then the measured renames. Returns 1 if a checked setup step fails or no change could be
// measured.
int run(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
  if (!testing::display_available()) {
    std::fprintf(stderr, "DISPLAY is not set\n");
    return 1;
  }
  char pattern[] = "/tmp/corvane-latency-XXXXXX";
  // mkdtemp replaces the X's in the array itself, so the pattern must be writable. The directory
  // goes into the environment before the application and the server start, so that both can
  // inherit it.
  const std::string runtime_directory = ::mkdtemp(pattern);
  ::setenv("XDG_RUNTIME_DIR", runtime_directory.c_str(), 1);
  std::string error;
  auto app = testing::SwingApp::start_test_app(&error);
  if (!app) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int port = testing_support::free_loopback_port();
  testing_support::ServerProcess server(CORVANE_SERVER_PROGRAM, {"127.0.0.1", std::to_string(port)});
  std::printf("%s", server.read_stdout_line().c_str());
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(60));
  auto stub = jab::JabService::NewStub(channel);

  // 0 means not found yet. The window may appear well after the server answers, so the list is
  // asked for up to 600 times with 100 ms between, about a minute of waiting; a failed call just
  // leads to the next attempt.
  std::uint64_t hwnd = 0;
  for (int attempt = 0; attempt < 600 && hwnd == 0; ++attempt) {
    grpc::ClientContext context;
    jab::ListJavaWindowsResponse windows;
    stub->ListJavaWindows(&context, jab::Empty(), &windows);
    for (const auto& window : windows.windows()) {
      if (window.title() == testing::kMainTitle) hwnd = window.hwnd();
    }
    if (hwnd == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  grpc::ClientContext select_context;
  jab::WindowInfo window;
  window.set_hwnd(hwnd);
  jab::Empty empty;
  if (!stub->SelectWindow(&select_context, window, &empty).ok()) {
    std::fprintf(stderr, "SelectWindow failed\n");
    return 1;
  }

  std::vector<double> latencies_ms;
  for (int i = 0; i < changes; ++i) {
    // A new name per round, so the button left by the round before does not satisfy the wait at
    // once.
    const std::string name = "Latency " + std::to_string(i);
    // The end time is taken on the waiting thread as soon as the call returns, so waking the main
    // thread is not counted. The captured references stay valid because get() is called within the
    // same round.
    auto waited = std::async(std::launch::async, [&] {
      grpc::ClientContext context;
      jab::Locator request;
      request.set_selector("push_button[name='" + name + "']");
      request.set_timeout_ms(60000);
      jab::Empty reply;
      grpc::Status status = stub->WaitFor(&context, request, &reply);
      return std::make_pair(status, Clock::now());
    });
    // Let the request reach its wait before the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken before the command is written, so the latency includes its way to the application.
    const auto sent = Clock::now();
    app->send("rename press " + name);
    auto [status, returned] = waited.get();
    // Waits for the application's own confirmation, so that one rename is over before the next
    // round begins.
    app->wait_for_line("done rename");
    // A failed wait is reported and left out of the sample; the figures cover the successful
    // changes.
    if (!status.ok()) {
      std::fprintf(stderr, "change %d: %s\n", i, status.error_message().c_str());
      continue;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(returned - sent).count());
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  if (latencies_ms.empty()) return 1;
  // Picks from the sorted values without interpolation: of 200 values the median is index 100 and
  // p99 index 198. The min keeps the index inside the vector for a q near 1.
  auto at = [&](double q) {
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(q * latencies_ms.size()))];
  };
  std::printf("%zu changes: median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms\n", latencies_ms.size(), at(0.5),
              at(0.99), latencies_ms.front(), latencies_ms.back());
  // The application goes before its directory is removed. The error_code overload keeps a failed
  // removal from throwing, since it does not change the result.
  app.reset();
  std::error_code ignored;
  std::filesystem::remove_all(runtime_directory, ignored);
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) { return corvane::bench::run(argc, argv); }
