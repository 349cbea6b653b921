// The process environment on Windows: _putenv_s updates the C runtime's copy,
// which getenv (and so gRPC) reads; _setmode puts a standard stream in binary
// mode.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace corvane::platform {

bool set_environment(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

void use_binary_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace corvane::platform
