// The process environment and its stop requests on POSIX.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace corvane::platform {

bool set_environment(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

void use_binary_standard_streams() {}

void hold_stop_requests() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void ignore_broken_pipes() {
  static const bool ignored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
  }();
  (void)ignored;
}

std::string wait_for_stop_request() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  int taken = 0;
  while (sigwait(&stops, &taken) != 0) {
  }
  return taken == SIGTERM ? "SIGTERM" : "SIGINT";
}

}  // namespace corvane::platform
