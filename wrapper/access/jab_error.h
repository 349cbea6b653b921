// The error kinds of every bridge operation and of the bridge runtime's
// start-up, each with one fixed display text.
//
// `JabError` is what fallible bridge operations return (inside
// std::expected). `RuntimeInitError` carries its cause, a
// `JabRuntimeInitError`; `cause_display` gives the cause's text for printers
// of error chains. All types are plain values; every function is pure and
// thread-safe.
#ifndef CORVANE_WRAPPER_JAB_ERROR_H_
#define CORVANE_WRAPPER_JAB_ERROR_H_

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

// The bridge library is absent, or lacks one of its entry points.
struct InitializeAccessBridgeFailed {};
// The pump thread went away before it reported; `failed_call` names the
// receive that found its channel closed ("init_rx.recv()", ...).
struct MessagePumpThreadCrashed {
  std::string failed_call;
};
using JabRuntimeInitError = std::variant<InitializeAccessBridgeFailed, MessagePumpThreadCrashed>;

// "Failed to initialize Java Access Bridge" or
// "Message pump thread crashed during initialization: " + failed_call.
std::string display(const JabRuntimeInitError& error);

struct RuntimeInitError {
  JabRuntimeInitError cause;
};
// A bridge call answered failure. `jab_call` names the call; `context`, when
// present, is shown in parentheses after the message.
struct JabCallFailed {
  std::string jab_call;
  std::optional<std::string> context;
};
// No action of the element has the requested (normalised) name.
struct ActionNotFound {
  std::string action;
  std::vector<std::string> available_actions;
};
using JabError = std::variant<RuntimeInitError, JabCallFailed, ActionNotFound>;

// "Error during JabRuntime initialization";
// "JAB call " + jab_call + " failed" [+ " (" + context + ")"];
// "No " + quoted(action) + " action found. Available actions: " + list_form(available_actions).
std::string display(const JabError& error);

// The cause's display text for printers of error chains; only
// RuntimeInitError has one.
std::optional<std::string> cause_display(const JabError& error);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_JAB_ERROR_H_
