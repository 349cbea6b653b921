// The options of a server a test starts on loopback and calls from its own
// process. Its peer check stays on, except where the platform cannot tell a
// loopback caller's user: Wine reports no owning process for a loopback
// connection, so a server under Wine refuses every such call as it must. The
// Windows test run under Wine (scripts/test-windows.sh --full) sets
// CORVANE_ALLOW_OTHER_USERS=1 for that reason, as it does for the program; the
// tests then let every peer call, as the program would.
#pragma once

#include "server/grpc_server.h"
#include "server/startup.h"

namespace corvane::testing_support {

inline GrpcServerOptions loopback_test_options() {
  GrpcServerOptions options;
  options.allow_other_users = other_users_allowed_by_environment();
  return options;
}

}  // namespace corvane::testing_support
