// The command line: `corvane-server [--webdriver [ADDRESS:]PORT] [ADDRESS] [PORT]`, parsed with CLI11.
//
// parse_command_line turns argv into Args (defaults "127.0.0.1" and "50051" for missing arguments)
// or into an early exit: the help text for standard output with status 0, or, for a third
// positional argument, an unknown option or an argument that is not UTF-8, the parser's message
// followed by the usage line for standard error with status 2. Neither argument is checked here;
// they are checked together when joined into a socket address.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace corvane {

struct Args {
  std::string address = "127.0.0.1";
  std::string port = "50051";
  // --webdriver [ADDRESS:]PORT: where the WebDriver endpoint listens, as given; none without it.
  std::optional<std::string> webdriver;
  // --webdriver-sessions N: the most WebDriver sessions at once.
  std::size_t webdriver_sessions = 4;
  // --inspector [ADDRESS:]PORT: where the inspector's page is served, as given; none without it.
  std::optional<std::string> inspector;
};

// The process ends with `status` after writing `standard_output` and `standard_error`.
struct CommandLineExit {
  int status = 0;
  std::string standard_output;
  std::string standard_error;
};

std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv);

}  // namespace corvane
