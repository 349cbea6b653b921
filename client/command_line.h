// The corvane command line: parses the arguments with CLI11, runs one
// subcommand against a jab.JabService server over plaintext gRPC, and writes
// the result to `out` and errors to `err`.
//
//   corvane [--server ADDR:PORT] [--json] SUBCOMMAND ...
//
// The return value is the process exit status (client/exit_status.h): a gRPC
// status from the server is reported as one line on `err` and mapped to its
// class's exit status; a command line that does not parse gives 2. The
// function owns its channel for the duration of the call and keeps no state,
// so concurrent calls with different streams are safe.
#ifndef CORVANE_CLIENT_COMMAND_LINE_H_
#define CORVANE_CLIENT_COMMAND_LINE_H_

#include <ostream>
#include <string>
#include <vector>

namespace corvane::client {

inline constexpr const char* kDefaultServer = "127.0.0.1:50051";

// `arguments` excludes the program name.
int run_corvane(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_COMMAND_LINE_H_
