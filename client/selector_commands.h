// The selector commands of the command line, `corvane explain SELECTOR` and
// `corvane pick (--at X Y | --focused | SELECTOR)` (registered from
// selector_commands.cc), and what they share with the rest of it: the caret
// under the part of a selector a parse error names (CommandSession prints it
// under a failed command's error line) and words for the shell. Pure
// functions; thread-safe.
#ifndef CORVANE_CLIENT_SELECTOR_COMMANDS_H_
#define CORVANE_CLIENT_SELECTOR_COMMANDS_H_

#include <string>
#include <string_view>

namespace corvane::client {

// For a status text of the selector parser ("Parse error: ... at a..b", or a
// lexing error), two lines: the selector (control characters escaped) and a
// caret line under the tokens a..b (under the place lexing stopped); "" for
// any other text.
std::string caret_lines(std::string_view selector, std::string_view message);

// A word for the shell: as it is when it holds only characters the shell
// leaves alone, else in single quotes (double quotes when it holds single
// quotes and nothing the shell expands inside double quotes).
std::string shell_word(std::string_view text);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_SELECTOR_COMMANDS_H_
