// Every end-to-end test program runs on an X display of its own: an Xvfb it
// starts before its first test and stops after its last, named in DISPLAY for
// everything it starts (the server, the Java applications). Tests that run at
// once then never share a keyboard focus, a pointer or the pixels of a screen
// (one test's window over another's picture, or taking the focus between
// another's focus check and its keys).
//
// Only where an X server is at hand already (DISPLAY set): the tests skip
// without one, and so they still do. Linked as objects into every program
// labelled e2e (cmake/CorvaneTest.cmake); listing the tests starts nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace corvane::test_support {
namespace {

class PrivateDisplay final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    int number_pipe[2];
    ASSERT_EQ(pipe2(number_pipe, O_CLOEXEC), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // Xvfb writes the display number it took to descriptor 3 once it accepts connections.
      dup2(number_pipe[1], 3);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      // -noreset: a server that resets when its last client leaves refuses the next one meanwhile.
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(number_pipe[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{number_pipe[0], POLLIN, 0};
      if (poll(&readable, 1, 1000) < 0 && errno != EINTR) break;
      char buffer[16];
      const ssize_t got = read(number_pipe[0], buffer, sizeof buffer);
      if (got == 0) break;  // Xvfb ended
      if (got > 0) number.append(buffer, static_cast<std::size_t>(got));
    }
    close(number_pipe[0]);
    const std::size_t end = number.find('\n');
    ASSERT_NE(end, std::string::npos) << "Xvfb did not start (is it installed? scripts/install-deps.sh)";
    setenv("DISPLAY", (":" + number.substr(0, end)).c_str(), 1);
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

const ::testing::Environment* const kPrivateDisplay = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

}  // namespace
}  // namespace corvane::test_support
