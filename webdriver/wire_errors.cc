/*
 * Maps failures to the protocol's error names and HTTP codes. error_from_status picks an ErrorCode
 * from the service's gRPC status and the kind of command, by the first fitting row of
 * kStatusTable; error_name and http_status then look that code up in kCodes. Both tables are
 * constant, so no locking is needed.
 */
#include "webdriver/wire_errors.h"

#include <array>
#include <optional>

#include "server/status_texts.h"

namespace corvane::webdriver {
namespace {

struct CodeEntry {
  ErrorCode code;
  std::string_view name;
  int http_status;
};

constexpr std::array kCodes{
    CodeEntry{ErrorCode::ElementNotInteractable, "element not interactable", 400},
    CodeEntry{ErrorCode::InvalidArgument, "invalid argument", 400},
    CodeEntry{ErrorCode::InvalidElementState, "invalid element state", 400},
    CodeEntry{ErrorCode::InvalidSelector, "invalid selector", 400},
    CodeEntry{ErrorCode::InvalidSessionId, "invalid session id", 404},
    CodeEntry{ErrorCode::MoveTargetOutOfBounds, "move target out of bounds", 500},
    CodeEntry{ErrorCode::NoSuchElement, "no such element", 404},
    CodeEntry{ErrorCode::NoSuchWindow, "no such window", 404},
    CodeEntry{ErrorCode::SessionNotCreated, "session not created", 500},
    CodeEntry{ErrorCode::StaleElementReference, "stale element reference", 404},
    CodeEntry{ErrorCode::Timeout, "timeout", 500},
    CodeEntry{ErrorCode::UnableToCaptureScreen, "unable to capture screen", 500},
    CodeEntry{ErrorCode::UnknownCommand, "unknown command", 404},
    CodeEntry{ErrorCode::UnknownError, "unknown error", 500},
    CodeEntry{ErrorCode::UnknownMethod, "unknown method", 405},
    CodeEntry{ErrorCode::UnsupportedOperation, "unsupported operation", 500},
};

// Returns a reference into the static table, which is why error_name can hand out a view without
// copying.
const CodeEntry& entry(ErrorCode code) {
  for (const CodeEntry& candidate : kCodes) {
    if (candidate.code == code) return candidate;
  }
  // The index counts rows from zero, so adding or removing a row above "unknown error" means
  // changing it.
  return kCodes[13];  // unknown error
}

// How the service's statuses read in the protocol. `kind` and `window_gone` narrow a row; the
// first row that fits wins.
struct StatusRow {
  grpc::StatusCode status;
  std::optional<CommandKind> kind;  // any kind when absent
  std::optional<bool> window_gone;  // either when absent
  ErrorCode code;
  // Compared with the whole message, not a part of it.
  const char* text = nullptr;  // any message when null
};

// Order matters: narrow rows must stand before the wider ones of the same status. NOT_FOUND gives
// NoSuchWindow for a Window command and falls to the next row, NoSuchElement, for other kinds. For
// FAILED_PRECONDITION the window_gone row comes first, so an Act on a closed window reports the
// window and not the element.
const StatusRow kStatusTable[] = {
    {grpc::StatusCode::INVALID_ARGUMENT, std::nullopt, std::nullopt, ErrorCode::InvalidArgument},
    {grpc::StatusCode::OUT_OF_RANGE, std::nullopt, std::nullopt, ErrorCode::InvalidArgument},
    {grpc::StatusCode::NOT_FOUND, CommandKind::Window, std::nullopt, ErrorCode::NoSuchWindow},
    {grpc::StatusCode::NOT_FOUND, std::nullopt, std::nullopt, ErrorCode::NoSuchElement},
    // A find waits for its selector; a reference's selector picked its element when the command
    // began, so its wait running out means the element went away meanwhile.
    {grpc::StatusCode::DEADLINE_EXCEEDED, CommandKind::Find, std::nullopt, ErrorCode::NoSuchElement},
    {grpc::StatusCode::DEADLINE_EXCEEDED, CommandKind::Read, std::nullopt, ErrorCode::StaleElementReference},
    {grpc::StatusCode::DEADLINE_EXCEEDED, CommandKind::Act, std::nullopt, ErrorCode::StaleElementReference},
    {grpc::StatusCode::DEADLINE_EXCEEDED, std::nullopt, std::nullopt, ErrorCode::Timeout},
    {grpc::StatusCode::FAILED_PRECONDITION, std::nullopt, true, ErrorCode::NoSuchWindow},
    {grpc::StatusCode::FAILED_PRECONDITION, CommandKind::Act, std::nullopt, ErrorCode::InvalidElementState,
     kNoEditableText},
    {grpc::StatusCode::FAILED_PRECONDITION, CommandKind::Act, std::nullopt, ErrorCode::ElementNotInteractable},
    {grpc::StatusCode::FAILED_PRECONDITION, CommandKind::Screenshot, std::nullopt, ErrorCode::UnableToCaptureScreen},
    {grpc::StatusCode::FAILED_PRECONDITION, CommandKind::Window, std::nullopt, ErrorCode::NoSuchWindow},
    {grpc::StatusCode::FAILED_PRECONDITION, std::nullopt, std::nullopt, ErrorCode::InvalidElementState},
    {grpc::StatusCode::RESOURCE_EXHAUSTED, CommandKind::Screenshot, std::nullopt, ErrorCode::UnableToCaptureScreen},
    {grpc::StatusCode::UNIMPLEMENTED, std::nullopt, std::nullopt, ErrorCode::UnsupportedOperation},
};

// Recognises the case by exact text, as the status code alone does not tell it from other failed
// preconditions. A service message worded differently from these constants would not match.
bool says_window_gone(const grpc::Status& status) {
  const std::string& text = status.error_message();
  return text == kNoWindowSelected || text == kSelectedWindowClosed;
}

}  // namespace

std::string_view error_name(ErrorCode code) { return entry(code).name; }

int http_status(ErrorCode code) { return entry(code).http_status; }

// Meant for failed statuses: OK has no row and would come out as UnknownError. An example is
// FAILED_PRECONDITION for an Act whose message is neither a window text nor kNoEditableText: the
// first two rows of that status are passed over and the third gives ElementNotInteractable.
WireError error_from_status(const grpc::Status& status, CommandKind kind) {
  const bool window_gone = says_window_gone(status);
  for (const StatusRow& row : kStatusTable) {
    if (row.status != status.error_code()) continue;
    // An absent field matches everything; a present one must equal the command's value.
    if (row.kind && *row.kind != kind) continue;
    if (row.window_gone && *row.window_gone != window_gone) continue;
    if (row.text != nullptr && status.error_message() != row.text) continue;
    // The service's message is passed on unchanged; only the code is translated.
    return WireError{row.code, status.error_message()};
  }
  // UNAVAILABLE (the application does not answer), INTERNAL (the bridge refused), CANCELLED.
  return WireError{ErrorCode::UnknownError, status.error_message()};
}

}  // namespace corvane::webdriver
