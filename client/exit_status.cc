/*
 * Maps gRPC status codes to exit statuses and names through one constant table, and builds the
 * client's error line and the help's exit status text. Both lookups go through find_row() and have
 * their own fallback for a number the table lacks, so no code is left without a status or a name.
 */
#include "client/exit_status.h"

#include <array>

#include "client/terminal_text.h"

namespace corvane::client {
namespace {

// The table's size is spelled out: a row too many does not compile, but a missing one would be
// filled with zeros, that is, code OK with a null name. Change the size and the rows together.
struct CodeRow {
  grpc::StatusCode code;
  const char* name;
  ExitStatus exit_status;
};

// One row per code gRPC defines, in code order.
constexpr std::array<CodeRow, 17> kCodes{{
    {grpc::StatusCode::OK, "OK", kExitOk},
    {grpc::StatusCode::CANCELLED, "CANCELLED", kExitOther},
    {grpc::StatusCode::UNKNOWN, "UNKNOWN", kExitOther},
    {grpc::StatusCode::INVALID_ARGUMENT, "INVALID_ARGUMENT", kExitInvalidArgument},
    {grpc::StatusCode::DEADLINE_EXCEEDED, "DEADLINE_EXCEEDED", kExitNotFound},
    {grpc::StatusCode::NOT_FOUND, "NOT_FOUND", kExitNotFound},
    {grpc::StatusCode::ALREADY_EXISTS, "ALREADY_EXISTS", kExitOther},
    {grpc::StatusCode::PERMISSION_DENIED, "PERMISSION_DENIED", kExitOther},
    {grpc::StatusCode::RESOURCE_EXHAUSTED, "RESOURCE_EXHAUSTED", kExitOther},
    {grpc::StatusCode::FAILED_PRECONDITION, "FAILED_PRECONDITION", kExitFailedPrecondition},
    {grpc::StatusCode::ABORTED, "ABORTED", kExitOther},
    {grpc::StatusCode::OUT_OF_RANGE, "OUT_OF_RANGE", kExitInvalidArgument},
    {grpc::StatusCode::UNIMPLEMENTED, "UNIMPLEMENTED", kExitOther},
    {grpc::StatusCode::INTERNAL, "INTERNAL", kExitOther},
    {grpc::StatusCode::UNAVAILABLE, "UNAVAILABLE", kExitUnavailable},
    {grpc::StatusCode::DATA_LOSS, "DATA_LOSS", kExitOther},
    {grpc::StatusCode::UNAUTHENTICATED, "UNAUTHENTICATED", kExitOther},
}};

// Searches by value rather than indexing, so a number outside the table gives null instead of a
// read past its end. The row is static and the pointer stays valid.
const CodeRow* find_row(grpc::StatusCode code) {
  for (const CodeRow& row : kCodes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

// Code 42, which has no row, gives kExitOther (7).
ExitStatus exit_status_for(grpc::StatusCode code) {
  const CodeRow* row = find_row(code);
  return row != nullptr ? row->exit_status : kExitOther;
}

// Code 42 gives "CODE_42".
std::string status_code_name(grpc::StatusCode code) {
  const CodeRow* row = find_row(code);
  if (row != nullptr) return row->name;
  return "CODE_" + std::to_string(static_cast<int>(code));
}

// NOT_FOUND with the message "no match" gives "corvane: NOT_FOUND: no match". There is no newline
// at the end; the caller adds it.
std::string error_line(grpc::StatusCode code, std::string_view message) {
  std::string line = "corvane: " + status_code_name(code);
  if (!message.empty()) {
    line += ": ";
    line += printable(message);
  }
  return line;
}

// run_corvane() sets this as the help's footer. The text is a literal, so a changed mapping in
// kCodes or a new ExitStatus has to be written here as well.
std::string exit_status_help() {
  return "Exit status:\n"
         "  0  success\n"
         "  1  standard output, or the picture file of shot, could not be written\n"
         "  2  usage error (the command line does not parse)\n"
         "  3  NOT_FOUND or DEADLINE_EXCEEDED: no element matched (in time), or no window with that title\n"
         "  4  INVALID_ARGUMENT or OUT_OF_RANGE: a bad selector or argument, or several windows with that title\n"
         "  5  FAILED_PRECONDITION: no window selected or the selected window has closed, or (shot) the element is not "
         "on the screen\n"
         "  6  UNAVAILABLE: the server cannot be reached, or the selected window's application does not respond\n"
         "  7  INTERNAL or any other status\n"
         "Errors are reported on standard error as one line: corvane: <CODE_NAME>: <message>";
}

}  // namespace corvane::client
