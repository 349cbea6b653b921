// The process environment on Windows: _putenv_s updates the C runtime's copy,
// which getenv (and so gRPC) reads.
#include <cstdlib>

#include "platform/platform.h"

namespace corvane::platform {

bool set_environment(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

}  // namespace corvane::platform
