// Starts a Java application with the Linux bridge agent enabled, under the
// current DISPLAY, and drives it: the Swing test application of this directory
// (whose commands are documented at the top of SwingTestApp.java) or any other
// jar, such as the JDK's demo applications.
//
// The agent is enabled the way users enable it, through JAVA_TOOL_OPTIONS.
// Standard output is collected line by line by a reader thread; standard error
// is collected into a text that a failing test can print.
//
// A SwingApp owns its process: the destructor asks it to end (SIGTERM, so the
// agent removes its socket) and kills it if it does not end within a few
// seconds. All waits are bounded polls with generous limits. One SwingApp is
// used from one test thread; its methods are not meant to be called
// concurrently, except that the reader thread runs alongside.
//
// Link the CMake target swing_app_fixture; it defines the paths used here and
// builds the jars and libcorvane-bridge.so first.
#ifndef CORVANE_TESTS_SWING_APP_SWING_APP_FIXTURE_H_
#define CORVANE_TESTS_SWING_APP_SWING_APP_FIXTURE_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"

extern char** environ;

namespace corvane::testing {

inline constexpr const char* kJavaExecutable = CORVANE_JAVA_EXECUTABLE;
inline constexpr const char* kSwingAppJar = CORVANE_SWING_APP_JAR;
inline constexpr const char* kAgentJar = CORVANE_AGENT_JAR;
inline constexpr const char* kLinuxBridgeLibrary = CORVANE_LINUX_BRIDGE_LIBRARY;
inline constexpr const char* kMainTitle = "Corvane Swing Test";
inline constexpr const char* kModalTitle = "Modal Dialog";
inline constexpr const char* kTestDialogTitle = "Test Dialog";
inline constexpr std::chrono::seconds kStartTimeout{90};
inline constexpr std::chrono::seconds kCommandTimeout{30};

// The long text of the test application's text area (see SwingTestApp.java).
inline std::u16string swing_app_long_text() {
  std::u16string text(10000, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = i % 100 == 99 ? u'\n' : i % 1000 == 500 ? u'\u00e9' : static_cast<char16_t>(u'a' + i % 26);
  }
  text[4095] = u'\xD83D';
  text[4096] = u'\xDE00';
  return text;
}

// The directory the agents of this environment listen in (same rule as theirs).
inline std::string bridge_socket_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/corvane-bridge";
  return "/tmp/corvane-bridge-" + std::to_string(geteuid());
}

inline bool display_available() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

class SwingApp {
 public:
  // Starts `java <java_arguments...>` with the agent. Returns nullptr (and the
  // reason in *error) when the process cannot be started.
  static std::unique_ptr<SwingApp> start(const std::vector<std::string>& java_arguments, std::string* error) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
      if (error) *error = "pipe failed";
      return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> arguments{kJavaExecutable};
    arguments.insert(arguments.end(), java_arguments.begin(), java_arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("JAVA_TOOL_OPTIONS=")) continue;
      environment.emplace_back(*entry);
    }
    environment.push_back(std::string("JAVA_TOOL_OPTIONS=-javaagent:") + kAgentJar);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int spawned = posix_spawn(&pid, kJavaExecutable, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
      close(in_pipe[1]);
      close(out_pipe[0]);
      close(err_pipe[0]);
      if (error) *error = "cannot start " + std::string(kJavaExecutable);
      return nullptr;
    }
    return std::unique_ptr<SwingApp>(new SwingApp(pid, in_pipe[1], out_pipe[0], err_pipe[0]));
  }

  // Starts the test application (java_options go before -jar) and waits until
  // it is ready and its agent listens. nullptr (with the reason) when either
  // does not happen in time.
  static std::unique_ptr<SwingApp> start_test_app(std::string* error,
                                                  const std::vector<std::string>& java_options = {}) {
    std::vector<std::string> arguments(java_options);
    arguments.insert(arguments.end(), {"-jar", kSwingAppJar});
    auto app = start(arguments, error);
    if (!app) return nullptr;
    if (!app->wait_for_line("ready", kStartTimeout)) {
      if (error) *error = "the test application did not get ready; its errors: " + app->error_output();
      return nullptr;
    }
    if (!app->wait_for_socket(kStartTimeout)) {
      if (error) *error = "the agent did not open its socket; errors: " + app->error_output();
      return nullptr;
    }
    return app;
  }

  ~SwingApp() {
    terminate();
    if (reader_.joinable()) reader_.join();
    if (input_ >= 0) close(input_);
  }
  SwingApp(const SwingApp&) = delete;
  SwingApp& operator=(const SwingApp&) = delete;

  pid_t pid() const { return pid_; }
  std::int32_t vm_id() const { return static_cast<std::int32_t>(pid_); }
  std::string socket_path() const { return bridge_socket_directory() + "/" + std::to_string(pid_); }

  // Writes one command line (a newline is added).
  bool send(std::string_view command) {
    std::string line(command);
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t written = write(input_, line.data() + done, line.size() - done);
      if (written <= 0) return false;
      done += static_cast<std::size_t>(written);
    }
    return true;
  }

  // Sends a command and waits for its "done WORD" answer.
  bool command(std::string_view command, std::chrono::milliseconds timeout = kCommandTimeout) {
    std::string_view word = command.substr(0, command.find(' '));
    return send(command) && wait_for_line("done " + std::string(word), timeout);
  }

  // Waits for an output line equal to `line`; lines before it are consumed.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = kCommandTimeout) {
    return wait_for_line_where([&](const std::string& next) { return next == line; }, timeout);
  }

  // Waits for an output line that starts with `prefix` and puts it in *line; lines before it are consumed.
  bool wait_for_line_starting(const std::string& prefix, std::string* line,
                              std::chrono::milliseconds timeout = kCommandTimeout) {
    return wait_for_line_where(
        [&](const std::string& next) {
          if (!next.starts_with(prefix)) return false;
          *line = next;
          return true;
        },
        timeout);
  }

  template <class Wanted>
  bool wait_for_line_where(Wanted wanted, std::chrono::milliseconds timeout) {
    MutexLock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (!lines_.empty()) {
        std::string next = std::move(lines_.front());
        lines_.pop_front();
        if (wanted(next)) return true;
      }
      if (output_closed_) return false;
      if (lines_changed_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) return false;
    }
  }

  // Waits for an output line that starts with `prefix` and answers it ("" when
  // none came in time); lines before it are consumed.
  std::string next_line_starting(std::string_view prefix, std::chrono::milliseconds timeout = kCommandTimeout) {
    MutexLock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (!lines_.empty()) {
        std::string next = std::move(lines_.front());
        lines_.pop_front();
        if (next.starts_with(prefix)) return next;
      }
      if (output_closed_) return {};
      if (lines_changed_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) return {};
    }
  }

  // Polls for the agent's socket of this process.
  bool wait_for_socket(std::chrono::milliseconds timeout = kStartTimeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string path = socket_path();
    while (std::chrono::steady_clock::now() < deadline) {
      struct stat info {};
      if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Everything the process wrote to standard error so far.
  std::string error_output() {
    MutexLock lock(mutex_);
    return errors_;
  }

  // Ends the process at once (SIGKILL): its socket stays behind, stale.
  void kill_now() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
    }
  }

  // Asks the process to end (SIGTERM) and kills it after a few seconds.
  void terminate() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_now();
  }

 private:
  SwingApp(pid_t pid, int input, int output, int errors) : pid_(pid), input_(input) {
    reader_ = std::thread([this, output, errors] { read_output(output, errors); });
  }

  void read_output(int output, int errors) {
    std::string partial;
    pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
        if (got <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
          continue;
        }
        MutexLock lock(mutex_);
        if (i == 1) {
          errors_.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        partial.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = partial.find('\n')) != std::string::npos) {
          lines_.push_back(partial.substr(0, newline));
          partial.erase(0, newline + 1);
        }
        lines_changed_.notify_all();
      }
    }
    MutexLock lock(mutex_);
    output_closed_ = true;
    lines_changed_.notify_all();
  }

  pid_t pid_;
  int input_;
  bool reaped_ = false;
  Mutex mutex_;
  CondVar lines_changed_;
  std::deque<std::string> lines_ ABSL_GUARDED_BY(mutex_);
  std::string errors_ ABSL_GUARDED_BY(mutex_);
  bool output_closed_ ABSL_GUARDED_BY(mutex_) = false;
  std::thread reader_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SWING_APP_SWING_APP_FIXTURE_H_
