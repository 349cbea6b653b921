// corvane: the command-line client of corvane-server.
#include <iostream>
#include <string>
#include <vector>

#include <grpc/support/log.h>

#include "client/command_line.h"

namespace {
// gRPC's own log lines would mix with the one-line error report.
void discard_grpc_log(gpr_log_func_args*) {}
}  // namespace

int main(int argc, char** argv) {
  gpr_set_log_function(discard_grpc_log);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return corvane::client::run_corvane(arguments, std::cout, std::cerr);
}
