/*
 * Carries a command from its gRPC call to its exit status. call() sends a request under a deadline
 * and turns a bad status into a CommandFailure; finish() writes the output or the error line, and
 * for a server-style failure asks print_hints() to explain each selector. The hints may make a
 * further call to the server, over the same stub.
 */
#include "client/command_session.h"

#include <chrono>
#include <utility>

#include "client/selector_commands.h"
#include "client/selector_slips.h"
#include "client/terminal_text.h"
#include "wrapper/selector/parser.h"

namespace corvane::client {
namespace {

constexpr std::chrono::milliseconds kCallMargin{std::chrono::minutes(2)};
// Beyond this a deadline would overflow the clock; such a wait is endless.
constexpr std::uint64_t kLongestDeadlineMs = 100ULL * 365 * 24 * 3600 * 1000;

}  // namespace

// Leaves local_exit_status empty, so finish() derives the exit status from the gRPC code.
CommandFailure failure_of(const grpc::Status& status) { return {status.error_code(), status.error_message()}; }

// With no selectors, the loop over hints in finish() does nothing.
SelectorHints SelectorHints::waited_for(const std::string& selector) {
  SelectorHints hints;
  if (!selector.empty()) hints.selectors.push_back(selector);
  return hints;
}

SelectorHints SelectorHints::parsed_only(const std::string& selector) {
  SelectorHints hints = waited_for(selector);
  hints.explain_misses = false;
  return hints;
}

// The streams are held by reference and must outlive the session. No channel is opened yet.
CommandSession::CommandSession(std::string server, OutputFormat format, std::ostream& out, std::ostream& err)
    : server_(std::move(server)), format_(format), out_(out), err_(err) {}

CommandSession::Stub& CommandSession::stub() {
  if (!stub_) {
    grpc::ChannelArguments arguments;
    // -1 lifts gRPC's limit on the size of a received message.
    arguments.SetMaxReceiveMessageSize(-1);
    stub_ = jab::JabService::NewStub(grpc::CreateCustomChannel(server_, grpc::InsecureChannelCredentials(), arguments));
  }
  return *stub_;
}

// A wait of 60000 ms gives a deadline three minutes from now, a wait of 0 gives two. The check
// comes before the conversion to the signed count of std::chrono::milliseconds, which a huge
// `waited_ms` would not fit.
void CommandSession::set_deadline(grpc::ClientContext& context, std::uint64_t waited_ms) {
  if (waited_ms > kLongestDeadlineMs) return;
  context.set_deadline(std::chrono::system_clock::now() + kCallMargin + std::chrono::milliseconds(waited_ms));
}

int CommandSession::finish(const CommandResult& result, const SelectorHints& hints) {
  // Tested first because such a failure also has a gRPC code, which must be neither printed nor
  // mapped.
  if (!result && result.error().local_exit_status) {
    err_ << "corvane: " << result.error().message << '\n';
    err_.flush();
    return *result.error().local_exit_status;
  }
  if (!result) {
    err_ << error_line(result.error().code, result.error().message) << '\n';
    // The hints may wait up to two minutes for Explain, so the error line is pushed out before
    // them.
    err_.flush();
    for (const std::string& selector : hints.selectors) print_hints(selector, result.error(), hints);
    return exit_status_for(result.error().code);
  }
  out_ << *result;
  // A failed write to a buffered stream may show only once it is flushed, so the flush precedes
  // the check.
  out_.flush();
  if (!out_) {
    err_ << "corvane: cannot write standard output\n";
    return kExitOutputFailed;
  }
  return kExitOk;
}

int CommandSession::usage_error(std::string_view text) {
  err_ << "corvane: " << text << "\nRun with --help for more information.\n";
  return kExitUsage;
}

void CommandSession::print_hints(const std::string& selector, const CommandFailure& failure,
                                 const SelectorHints& hints) {
  const std::string indent = hints.labelled ? "    " : "  ";
  if (failure.code == grpc::StatusCode::INVALID_ARGUMENT) {
    // Of several selectors, only the one the parser's text is about.
    auto parsed = selector::parse_selector(selector);
    // The selector is parsed again here, and only an identical message ties the failure to it. An
    // INVALID_ARGUMENT about something else, or about another selector, prints nothing.
    if (parsed || parsed.error().message != failure.message) return;
    if (hints.labelled) err_ << "  " << printable(selector) << ":\n";
    const std::string carets = caret_lines(selector, failure.message);
    std::string_view rest = carets;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      // Each line gets the same prefix, so the carets keep their columns relative to the selector.
      err_ << (hints.labelled ? "  " : "") << rest.substr(0, end + 1);
      rest.remove_prefix(end + 1);
    }
    for (const std::string& slip : selector_slips(selector)) err_ << indent << printable(slip) << '\n';
    return;
  }
  if (!hints.explain_misses ||
      (failure.code != grpc::StatusCode::NOT_FOUND && failure.code != grpc::StatusCode::DEADLINE_EXCEEDED)) {
    return;
  }
  // Explain answers from the current snapshot without waiting.
  jab::Locator request;
  request.set_selector(selector);
  // Its failure is dropped: the command's own error has been reported and still sets the exit
  // status.
  auto explained = call(&Stub::Explain, request);
  if (!explained || explained->summary().empty()) return;
  if (hints.labelled) err_ << "  " << printable(selector) << ":\n";
  std::string_view summary = explained->summary();
  while (!summary.empty()) {
    const std::size_t end = summary.find('\n');
    // The summary is split before printable(), which would write the line breaks as escapes.
    err_ << indent << printable(summary.substr(0, end)) << '\n';
    // npos + 1 is 0, so without this a last line with no newline would repeat forever.
    if (end == std::string_view::npos) break;
    summary.remove_prefix(end + 1);
  }
}

}  // namespace corvane::client
