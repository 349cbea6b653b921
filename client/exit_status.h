// Exit statuses of the corvane client and the one-line error report.
//
// Every gRPC status the server answers falls into one class, and each class
// has its own exit status so that scripts can tell "the element did not
// appear" from "the selector is wrong" from "no server". The table text shown
// by --help is built from the same table as the mapping, so the two cannot
// drift apart. Pure functions; thread-safe.
#ifndef CORVANE_CLIENT_EXIT_STATUS_H_
#define CORVANE_CLIENT_EXIT_STATUS_H_

#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

namespace corvane::client {

enum ExitStatus : int {
  kExitOk = 0,
  kExitOutputFailed = 1,        // standard output (or the file of `shot`) could not be written
  kExitUsage = 2,               // the command line does not parse
  kExitNotFound = 3,            // NOT_FOUND, DEADLINE_EXCEEDED: the element did not appear
  kExitInvalidArgument = 4,     // INVALID_ARGUMENT, OUT_OF_RANGE: bad selector or argument
  kExitFailedPrecondition = 5,  // FAILED_PRECONDITION: no window selected
  kExitUnavailable = 6,         // UNAVAILABLE: server unreachable
  kExitOther = 7,               // INTERNAL and every other code
};

// The exit status for a gRPC status code (OK gives kExitOk).
ExitStatus exit_status_for(grpc::StatusCode code);

// The canonical upper-case name of a code, e.g. "DEADLINE_EXCEEDED";
// "CODE_<n>" for a number outside the known range.
std::string status_code_name(grpc::StatusCode code);

// "corvane: <CODE_NAME>: <message>" on one line: control characters of the
// message are written as escapes so that a multi-line server text still
// gives one line. An empty message gives "corvane: <CODE_NAME>".
std::string error_line(grpc::StatusCode code, std::string_view message);

// The exit status table for the help text.
std::string exit_status_help();

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_EXIT_STATUS_H_
