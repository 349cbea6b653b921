// What every corvane command runs with, and the one way each part is done:
// the channel to the server, a call under the client's deadline, the end of
// a command (its output, or one error line and the exit status), and the
// hints under the error of a command whose selector failed.
//
// The client's deadline for a call is the time the server may wait
// (`waited_ms`) plus two minutes: the server may still rebuild a large
// snapshot after its wait, so a late answer is the server's answer, while a
// hung server still ends the call. A wait too long for the clock has no
// deadline.
//
// The hints (SelectorHints) come under the error line, for each selector the
// command names: a selector the parser refused gets the caret under the part
// the error names and its usual slips in plain words; a miss (NOT_FOUND or
// DEADLINE_EXCEEDED) of a command that waits for its element gets the short
// form of an Explain of the selector, from the same server (nothing when that
// call fails too). A failure of the client's own (a file it cannot write)
// gets no hints.
//
// A session belongs to one run of one command on one thread; it opens its
// channel on first use and closes it when it ends.
#ifndef CORVANE_CLIENT_COMMAND_SESSION_H_
#define CORVANE_CLIENT_COMMAND_SESSION_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "client/exit_status.h"
#include "client/output_format.h"
#include "proto/jab.grpc.pb.h"

namespace corvane::client {

// A failed command: the server's status, or one the client makes up in the
// same terms (a title that names no window) so that it is reported alike.
// A failure of the client's own carries its exit status and is reported as
// "corvane: " + message.
struct CommandFailure {
  grpc::StatusCode code;
  std::string message;
  std::optional<ExitStatus> local_exit_status = std::nullopt;
};

// The whole output of a command that succeeded, or why it failed.
using CommandResult = std::expected<std::string, CommandFailure>;

CommandFailure failure_of(const grpc::Status& status);

// The selectors a failed command names, for the hints under its error line.
struct SelectorHints {
  std::vector<std::string> selectors;
  // A miss is explained (the command waited for its element to appear).
  bool explain_misses = true;
  // Each selector on its own line above its hints (a command of several).
  bool labelled = false;

  // The hints of a command that waits for the element `selector` matches;
  // none for an empty selector.
  static SelectorHints waited_for(const std::string& selector);
  // The hints of a command that does not wait: a parse error's caret only.
  static SelectorHints parsed_only(const std::string& selector);
};

class CommandSession {
 public:
  using Stub = jab::JabService::Stub;

  CommandSession(std::string server, OutputFormat format, std::ostream& out, std::ostream& err);

  CommandSession(const CommandSession&) = delete;
  CommandSession& operator=(const CommandSession&) = delete;

  OutputFormat format() const { return format_; }
  const std::string& server() const { return server_; }  // --server, as given
  bool json() const { return format_ == OutputFormat::Json; }
  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

  // The stub over the session's channel, which accepts messages of any size
  // (pictures of whole screens exceed gRPC's default of 4 MiB).
  Stub& stub();

  // Sets the client's deadline for a call that lets the server wait up to
  // `waited_ms`.
  static void set_deadline(grpc::ClientContext& context, std::uint64_t waited_ms);

  // One unary call under the client's deadline: the response, or the
  // server's status as the failure.
  template <class Request, class Response>
  std::expected<Response, CommandFailure> call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&,
                                                                            Response*),
                                               const Request& request, std::uint64_t waited_ms = 0) {
    grpc::ClientContext context;
    set_deadline(context, waited_ms);
    Response response;
    const grpc::Status status = (stub().*method)(&context, request, &response);
    if (!status.ok()) return std::unexpected(failure_of(status));
    return response;
  }

  // Ends the command: writes its output (exit status 0, or 1 when standard
  // output cannot be written), or reports its failure on one line with the
  // hints for `hints` under it (the failure's exit status).
  int finish(const CommandResult& result, const SelectorHints& hints = {});

  // The usual end: a call's answer put in words by `format`, or its failure.
  template <class Response, class Format>
  int reply(const std::expected<Response, CommandFailure>& answer, Format&& format, const SelectorHints& hints = {}) {
    if (!answer) return finish(std::unexpected(answer.error()), hints);
    return finish(format(*answer), hints);
  }

  // A usage error CLI11 could not see: "corvane: <text>", the pointer to
  // --help, and exit status 2.
  int usage_error(std::string_view text);

 private:
  void print_hints(const std::string& selector, const CommandFailure& failure, const SelectorHints& hints);

  const std::string server_;
  const OutputFormat format_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<Stub> stub_;  // made on first use
};

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_COMMAND_SESSION_H_
