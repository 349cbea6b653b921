/*
 * Forks the program with its standard output and standard error redirected into two pipes, then
 * serves waits on its output, its exit and its port. pump() is the only reader: it appends to the
 * two buffers and sets a descriptor to -1 once its pipe ends, and the waiting methods loop over it
 * and inspect that state. It reads both pipes whichever one is awaited, because a child blocked on
 * a full pipe would never get further. exit_status_ is set when the child is reaped; from then on
 * its pid is neither signalled nor waited for.
 */
#include "tests/server/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace corvane::testing_support {
namespace {

// Generous: everything here runs on a loaded two-core machine.
constexpr auto kPatience = std::chrono::seconds(60);

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops the original pipe descriptors in the new program; the copies dup2 makes
  // lack the flag and survive as its streams 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // putenv keeps the pointer instead of copying, so the strings must live until execv; they do,
    // in the child's copy of memory.
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The write ends had to be closed in the parent first: while it held one open, the pipe would
  // never report its end.
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
}

ServerProcess::~ServerProcess() {
  if (!exit_status_) kill();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

bool ServerProcess::pump(int timeout_ms) {
  // Only open pipes are packed into the arrays, and owners and sinks map an index back. Once
  // stdout has ended, entry 0 is stderr.
  pollfd fds[2];
  int count = 0;
  int* owners[2];
  std::string* sinks[2];
  if (stdout_fd_ >= 0) {
    fds[count] = {stdout_fd_, POLLIN, 0};
    owners[count] = &stdout_fd_;
    sinks[count++] = &stdout_;
  }
  if (stderr_fd_ >= 0) {
    fds[count] = {stderr_fd_, POLLIN, 0};
    owners[count] = &stderr_fd_;
    sinks[count++] = &stderr_;
  }
  if (count == 0) return false;
  // A timeout or failed poll still returns true, meaning the pipes have not both ended; callers
  // check their own deadline.
  if (::poll(fds, count, timeout_ms) <= 0) return true;
  for (int i = 0; i < count; ++i) {
    // Any event counts, not just POLLIN: a closed write end may report only POLLHUP, and the read
    // then returns 0 and retires the descriptor.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

bool ServerProcess::wait_for_stderr_line() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The line is not consumed, so later calls return true at once.
  while (stderr_.find('\n') == std::string::npos) {
    if (stderr_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    pump(100);
  }
  return true;
}

std::string ServerProcess::read_stdout_line() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // stdout_consumed_ marks where the next line starts, while stdout_ keeps everything. For
    // "a\nb" the first call returns "a\n" and moves the mark to 2; the next returns "b" once the
    // pipe ends.
    const auto newline = stdout_.find('\n', stdout_consumed_);
    if (newline != std::string::npos) {
      std::string line = stdout_.substr(stdout_consumed_, newline + 1 - stdout_consumed_);
      stdout_consumed_ = newline + 1;
      return line;
    }
    if (stdout_fd_ < 0 || std::chrono::steady_clock::now() > deadline) {
      std::string rest = stdout_.substr(stdout_consumed_);
      stdout_consumed_ = stdout_.size();
      return rest;
    }
    pump(100);
  }
}

bool ServerProcess::has_exited() {
  if (exit_status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // waitpid hands out a child's status only once, so it is stored. A child ended by SIGKILL (9)
    // gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  return false;
}

int ServerProcess::wait_for_exit() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while ((stdout_fd_ >= 0 || stderr_fd_ >= 0) && std::chrono::steady_clock::now() < deadline) pump(100);
  // Both streams are drained before this loop, so a child stuck writing can finish. The deadline
  // is shared by the two phases.
  while (!has_exited()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill();
      break;
    }
    ::usleep(10000);
  }
  return *exit_status_;
}

void ServerProcess::kill() {
  if (exit_status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // If the child had already exited by itself, this is its own exit code, not 137. The loop after
  // it collects output still left in the pipes.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) pump(100);
}

void ServerProcess::send_signal(int signal_number) {
  // Once the child is reaped, the system may give its pid to another process.
  if (!exit_status_) ::kill(pid_, signal_number);
}

bool ServerProcess::wait_until_accepting(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!has_exited() && std::chrono::steady_clock::now() < deadline) {
    if (can_connect(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool can_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (connected) {
    // With nobody listening, a connection whose local port happens to be the same port is
    // made to itself; that is not the server.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Both ports are in network byte order, so they compare without conversion.
    connected =
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_port != address.sin_port;
  }
  ::close(fd);
  return connected;
}

}  // namespace corvane::testing_support
