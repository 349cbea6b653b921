// Change-to-client latency of Watch beside WaitFor's: the Swing test
// application renames a button while the real corvane-server process (over
// loopback, with the Linux access bridge) serves
//   - a WaitFor for the new name (the time from sending the rename to its
//     return),
//   - a Watch stream read by a gRPC client (to the CHANGED event's arrival),
//   - `corvane watch` in its own process (to the line on its standard output),
// over N changes each (200 by default): median and p99.
//
//   DISPLAY=:N build/release/bench/service/watch_latency_bench [changes]
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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

void print(const char* what, std::vector<double> latencies_ms) {
  if (latencies_ms.empty()) {
    std::printf("%-22s no measurement\n", what);
    return;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto at = [&](double q) {
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(q * latencies_ms.size()))];
  };
  std::printf("%-22s %zu changes: median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms\n", what, latencies_ms.size(),
              at(0.5), at(0.99), latencies_ms.front(), latencies_ms.back());
  std::fflush(stdout);
}

// `corvane --server ADDRESS watch SELECTOR` with its standard output on a pipe.
class WatchProcess {
 public:
  // If the pipe can't be made, the fields keep their initial values and both line and the
  // destructor do nothing.
  WatchProcess(const std::string& address, const std::string& selector) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    // In the child, the pipe's write end becomes standard output and the two original descriptors
    // are closed. _exit, reached only if execv fails, skips the exit handlers and buffered output
    // copied from the parent.
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      const char* argv[] = {CORVANE_CLIENT_PROGRAM, "--server", address.c_str(), "watch", selector.c_str(), nullptr};
      ::execv(CORVANE_CLIENT_PROGRAM, const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end by now; otherwise reading would not see the end of the
    // stream after the child exits. The FILE owns the descriptor from here on.
    out_ = ::fdopen(fds[0], "r");
  }
  ~WatchProcess() {
    // The check matters: kill with -1 would signal every process this user may signal. waitpid
    // reaps the child, and the pipe is closed after that, so the child does not write into a pipe
    // without a reader.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  // The next line, or empty at the end.
  std::string line() {
    std::string text;
    char buffer[4096];
    // A line longer than the buffer arrives in pieces, which are joined until the newline. The
    // newline is kept, so a blank line is still distinct from the empty string that marks the end.
    while (out_ != nullptr && std::fgets(buffer, sizeof buffer, out_) != nullptr) {
      text += buffer;
      if (!text.empty() && text.back() == '\n') break;
    }
    return text;
  }

 private:
  // -1 and a null stream mean that nothing was started.
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// Prepares the application, server and window once, then measures the three kinds of client one
// after another on the same button.
int run(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
  if (!testing::display_available()) {
    std::fprintf(stderr, "DISPLAY is not set\n");
    return 1;
  }
  char pattern[] = "/tmp/corvane-watch-latency-XXXXXX";
  // The directory is created and put into the environment before the application and the server
  // start, so that both can inherit it.
  const std::string runtime_directory = ::mkdtemp(pattern);
  ::setenv("XDG_RUNTIME_DIR", runtime_directory.c_str(), 1);
  std::string error;
  auto app = testing::SwingApp::start_test_app(&error);
  if (!app) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int port = testing_support::free_loopback_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  testing_support::ServerProcess server(CORVANE_SERVER_PROGRAM, {"127.0.0.1", std::to_string(port)});
  std::printf("%s", server.read_stdout_line().c_str());
  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(60));
  auto stub = jab::JabService::NewStub(channel);

  // Polls until the window with the test title is listed; 0 means not found. 600 attempts 100 ms
  // apart allow about a minute.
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

  // Goes on counting across the three measurements, so a name is not reused: with 200 changes they
  // take 0 to 199, 200 to 399 and 400 to 599. A repeated name could be matched by an older state
  // or event.
  int serial = 0;
  // Renames the button and returns the send time; `arrived` blocks until the client saw it.
  auto measure = [&](const std::function<Clock::time_point(const std::string& name)>& arrived) {
    std::vector<double> latencies_ms;
    for (int i = 0; i < changes; ++i) {
      const std::string name = "Latency " + std::to_string(serial++);
      // The client waits on its own thread while this one sends the rename. name and arrived are
      // captured by reference, which holds because get() ends the wait within the same round.
      std::future<Clock::time_point> seen = std::async(std::launch::async, [&] { return arrived(name); });
      // Let the client reach its wait before the change.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto sent = Clock::now();
      app->send("rename press " + name);
      // The value is the time the client's thread saw the change, not the time at which get()
      // returned. A default time point means that it was not seen, and the round is then left out.
      const Clock::time_point at = seen.get();
      app->wait_for_line("done rename");
      if (at == Clock::time_point()) {
        std::fprintf(stderr, "change %s was not seen\n", name.c_str());
        continue;
      }
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
    }
    return latencies_ms;
  };

  // Opens a new call per change, unlike the two measurements below, which keep one subscription
  // for all their changes.
  print("WaitFor", measure([&](const std::string& name) {
          grpc::ClientContext context;
          jab::Locator request;
          request.set_selector("push_button[name='" + name + "']");
          request.set_timeout_ms(60000);
          jab::Empty reply;
          return stub->WaitFor(&context, request, &reply).ok() ? Clock::now() : Clock::time_point();
        }));

  {
    grpc::ClientContext context;
    jab::WatchRequest request;
    // The prefix matches all the names used here, so one stream can follow the button through its
    // renames. The WaitFor rounds before have already given it such a name.
    request.set_selector("push_button[name^='Latency']");
    auto reader = stub->Watch(&context, request);
    jab::WatchEvent event;
    // Reads past the initial events up to SYNCED, so that the measured reads start with live
    // changes.
    while (reader->Read(&event) && event.kind() != jab::WatchEvent::SYNCED) {
    }
    print("Watch (gRPC stream)", measure([&](const std::string& name) {
            // Skips events about other names. The reader and event are shared with the thread that
            // runs this, but measure waits for one round before it starts the next, so there is
            // one read at a time.
            while (reader->Read(&event)) {
              if (event.element().name() == name) return Clock::now();
            }
            return Clock::time_point();
          }));
    // Ends the stream from the client's side. What is still queued is read until Read fails, and
    // then Finish collects the final status.
    context.TryCancel();
    while (reader->Read(&event)) {
    }
    reader->Finish();
  }

  {
    // The block ends the client process, through the destructor, before the application is shut
    // down.
    WatchProcess watch(address, "push_button[name^='Latency']");
    while (true) {
      const std::string line = watch.line();
      // An empty line means the process has ended; without this check the loop would not stop.
      if (line.empty() || line.starts_with("synced")) break;
    }
    print("corvane watch (line)", measure([&](const std::string& name) {
            // The quotes make the match exact: without them "Latency 40" would also be found in a
            // line about "Latency 400".
            const std::string quoted = "\"" + name + "\"";
            for (std::string line = watch.line(); !line.empty(); line = watch.line()) {
              if (line.find(quoted) != std::string::npos) return Clock::now();
            }
            return Clock::time_point();
          }));
  }
  // Closes the application before removing the directory; a removal that fails is ignored because
  // the measurements are already printed.
  app.reset();
  std::error_code ignored;
  std::filesystem::remove_all(runtime_directory, ignored);
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) { return corvane::bench::run(argc, argv); }
