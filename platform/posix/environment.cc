// The process environment on POSIX.
#include <cstdlib>

#include "platform/platform.h"

namespace corvane::platform {

bool set_environment(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

void use_binary_standard_streams() {}

}  // namespace corvane::platform
