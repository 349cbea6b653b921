// The process environment on Windows: _putenv_s updates the C runtime's copy,
// which getenv (and so gRPC) reads; _setmode puts a standard stream in binary
// mode. Stop requests come to a console control handler, which the system
// runs on a thread of its own; it hands the event over and returns TRUE, so
// that Ctrl+C and Ctrl+Break do not end the process before the service has
// stopped (after the close, log-off and shutdown events the system ends the
// process soon after the handler returns, however far the service got).
#include <fcntl.h>
#include <io.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace corvane::platform {
namespace {

struct StopRequests {
  std::mutex mutex;
  std::condition_variable came;
  DWORD event = 0;
  bool held = false;
};

// The handler's only way to reach the waiter: the system calls it without a context.
StopRequests& stop_requests() {
  static StopRequests requests;
  return requests;
}

BOOL WINAPI on_console_control(DWORD event) {
  StopRequests& requests = stop_requests();
  {
    std::lock_guard lock(requests.mutex);
    if (requests.held) return TRUE;
    requests.held = true;
    requests.event = event;
  }
  requests.came.notify_all();
  return TRUE;
}

}  // namespace

void ignore_broken_pipes() {}

void hold_stop_requests() { SetConsoleCtrlHandler(&on_console_control, TRUE); }

std::string wait_for_stop_request() {
  StopRequests& requests = stop_requests();
  std::unique_lock lock(requests.mutex);
  requests.came.wait(lock, [&] { return requests.held; });
  switch (requests.event) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return "console event " + std::to_string(requests.event);
  }
}

bool set_environment(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

void use_binary_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace corvane::platform
