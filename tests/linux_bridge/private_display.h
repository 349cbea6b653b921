// An Xvfb server of the test's own, on a display number it chose itself, set
// as DISPLAY for the process (and so for the applications and tools it
// starts) while it lives.
//
// Tests that act as a user at the X server (xdotool's pointer and keyboard)
// need it: other tests show windows with the same titles on the shared
// display at the same time, and a click there may land on one of theirs.
// Create it before any thread reads the environment; one per process.
#ifndef CORVANE_TESTS_LINUX_BRIDGE_PRIVATE_DISPLAY_H_
#define CORVANE_TESTS_LINUX_BRIDGE_PRIVATE_DISPLAY_H_

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace corvane::testing {

class PrivateDisplay {
 public:
  PrivateDisplay() {
    if (const char* display = getenv("DISPLAY")) previous_ = display;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // Xvfb writes the number once it accepts connections; end of file means it failed.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_->c_str(), 1);
  }
  ~PrivateDisplay() {
    if (previous_) {
      setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // The display's name (":N"); nullopt when Xvfb could not start.
  const std::optional<std::string>& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> display_;
  std::optional<std::string> previous_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_LINUX_BRIDGE_PRIVATE_DISPLAY_H_
