// ServerProcess: runs the corvane-server binary with arguments and reads what it writes.
//
// The child's standard output and standard error are pipes read by the test. Waits are bounded
// polls with a generous limit, so a hung child fails the test instead of hanging it. The destructor
// kills a child that is still running.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::testing_support {

class ServerProcess {
 public:
  // `environment` entries ("NAME=value") are added to the child's environment.
  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Reads standard output until its first line feed (included) or its end.
  std::string read_stdout_line();
  // Waits until standard error holds a whole line; false when it ends or a minute passes first.
  bool wait_for_stderr_line();
  // Waits for the child to exit and reads both streams to their end; returns the exit status
  // (128 + signal number when it was killed).
  int wait_for_exit();
  // Kills the child (SIGKILL) and reaps it.
  void kill();
  // Sends the child `signal_number` (SIGTERM, ...) unless it has exited; does not wait.
  void send_signal(int signal_number);
  bool has_exited();
  // The server announces its address before it binds: waits until 127.0.0.1:port accepts a
  // connection. False when the child exits first or a minute passes.
  bool wait_until_accepting(int port);

  const std::string& standard_output() const { return stdout_; }
  const std::string& standard_error() const { return stderr_; }

 private:
  // Reads whatever is available from both pipes, waiting at most `timeout_ms`; false at end of both.
  bool pump(int timeout_ms);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::size_t stdout_consumed_ = 0;
  std::optional<int> exit_status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

// Connects to 127.0.0.1:port; true when something accepts.
bool can_connect(int port);

}  // namespace corvane::testing_support
