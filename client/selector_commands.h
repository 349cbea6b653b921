// The selector helpers of the command line: `corvane explain SELECTOR`,
// `corvane pick (--at X Y | --focused | SELECTOR)`, and the hints printed
// under a failed command's error line (a caret under the part of the
// selector a parse error names; the short explanation of a selector that
// matched nothing).
//
// Each command opens its own channel to the server for the duration of a
// run and keeps no other state.
#ifndef CORVANE_CLIENT_SELECTOR_COMMANDS_H_
#define CORVANE_CLIENT_SELECTOR_COMMANDS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <grpcpp/support/status.h>

namespace corvane::client {

class ExplainCommand {
 public:
  explicit ExplainCommand(CLI::App& app);
  bool parsed() const { return command_->parsed(); }
  // The exit status; the report goes to `out`, an error (with its hints) to `err`.
  int run(const std::string& server, bool json, std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* command_;
  std::string selector_;
};

class PickCommand {
 public:
  explicit PickCommand(CLI::App& app);
  bool parsed() const { return command_->parsed(); }
  int run(const std::string& server, bool json, std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* command_;
  CLI::Option* at_option_;
  CLI::Option* focused_option_;
  CLI::Option* selector_option_;
  std::vector<std::int32_t> at_;
  bool focused_ = false;
  std::string selector_;
};

// For a status text of the selector parser ("Parse error: ... at a..b", or a
// lexing error), two lines: the selector (control characters escaped) and a
// caret line under the tokens a..b (under the place lexing stopped); "" for
// any other text.
std::string caret_lines(std::string_view selector, std::string_view message);

// What to print under the error line of a command that used `selector` and
// failed with `code`: for INVALID_ARGUMENT, when `message` is the parser's
// own error for this selector, the caret lines, then the selector's slips in
// plain words (selector_slips.h); for NOT_FOUND and DEADLINE_EXCEEDED, when
// `explain_misses`, the short explanation from an Explain call (nothing
// when that call fails too). `labelled` (for a command with several
// selectors) puts the selector on its own line above its explanation.
void print_selector_hints(const std::string& server, const std::string& selector, grpc::StatusCode code,
                          std::string_view message, bool explain_misses, std::ostream& err, bool labelled = false);

// A word for the shell: as it is when it holds only characters the shell
// leaves alone, else in single quotes (double quotes when it holds single
// quotes and nothing the shell expands inside double quotes).
std::string shell_word(std::string_view text);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_SELECTOR_COMMANDS_H_
