// The errors of the WebDriver endpoint, in the protocol's form, and the one table that turns the
// service's statuses into them.
//
// A WebDriver error is a code (its name on the wire, "no such element"), the HTTP status the
// protocol fixes for that code, and a message. The service answers every command with a gRPC
// status (the same code paths as jab.JabService); error_from_status maps it by its code, the kind
// of command that got it and, for FAILED_PRECONDITION, whether it says the window is gone.
//
// Thread safety: plain values and pure functions.
#ifndef CORVANE_WEBDRIVER_WIRE_ERRORS_H_
#define CORVANE_WEBDRIVER_WIRE_ERRORS_H_

#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

namespace corvane::webdriver {

enum class ErrorCode {
  ElementNotInteractable,
  InvalidArgument,
  InvalidElementState,
  InvalidSelector,
  InvalidSessionId,
  MoveTargetOutOfBounds,
  NoSuchElement,
  NoSuchWindow,
  SessionNotCreated,
  StaleElementReference,
  Timeout,
  UnableToCaptureScreen,
  UnknownCommand,
  UnknownError,
  UnknownMethod,
  UnsupportedOperation,
};

struct WireError {
  ErrorCode code = ErrorCode::UnknownError;
  std::string message;
};

// The code's name on the wire and its HTTP status.
std::string_view error_name(ErrorCode code);
int http_status(ErrorCode code);

// What the command that got a status was doing, for the codes whose meaning depends on it.
enum class CommandKind {
  Find,        // looking for elements: a wait that ran out found none
  Read,        // reading an element through its reference
  Act,         // acting on an element through its reference (click, keys, clear)
  Window,      // selecting, listing or closing windows
  Screenshot,  // taking a picture
};

WireError error_from_status(const grpc::Status& status, CommandKind kind);

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_WIRE_ERRORS_H_
