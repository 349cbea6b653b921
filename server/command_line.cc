/*
 * Turns argv into settings or into a ready-made exit that carries its own output and status. The
 * arguments are first checked for UTF-8, then CLI11 writes the values straight into an Args whose
 * initial values serve as defaults. Nothing is printed here and the process is not ended; both are
 * left to the caller.
 */
#include "server/command_line.h"

#include <CLI/CLI.hpp>

#include <string_view>

#include "wrapper/util/utf8.h"

namespace corvane {
namespace {

constexpr std::string_view kProgramName = "corvane-server";
constexpr std::string_view kUsageLine = "Usage: corvane-server [ADDRESS] [PORT]";

CommandLineExit usage_error(std::string_view message) {
  CommandLineExit exit;
  exit.status = 2;
  exit.standard_error =
      "error: " + std::string(message) + "\n\n" + std::string(kUsageLine) + "\n\nFor more information, try '--help'.\n";
  return exit;
}

}  // namespace

std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv) {
  // Starts at 1, so the program's own path is exempt.
  for (int i = 1; i < argc; ++i) {
    if (!is_utf8(argv[i])) {
      return std::unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
    }
  }

  Args args;
  CLI::App app{"Serves the Java Access Bridge over gRPC (jab.JabService).", std::string(kProgramName)};
  app.add_option("ADDRESS", args.address, "IP address to listen on")->capture_default_str();
  app.add_option("PORT", args.port, "TCP port to listen on")->capture_default_str();
  app.add_option("--webdriver", args.webdriver,
                 "Also serve the W3C WebDriver protocol over HTTP on [ADDRESS:]PORT (address 127.0.0.1 by default)");
  app.add_option("--inspector", args.inspector,
                 "Also serve the live inspector's web page on [ADDRESS:]PORT (address 127.0.0.1 by default)");
  // Both ends of the range are allowed; 0 or 257 raises a ParseError and so gives status 2.
  app.add_option("--webdriver-sessions", args.webdriver_sessions, "The most WebDriver sessions at once")
      ->check(CLI::Range(std::size_t{1}, std::size_t{256}))
      ->capture_default_str();
  // CallForHelp derives from ParseError, so its handler must come first; otherwise --help would
  // end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLineExit exit;
    exit.status = 0;
    exit.standard_output = app.help();
    return std::unexpected(std::move(exit));
  } catch (const CLI::ParseError& error) {
    return std::unexpected(usage_error(error.what()));
  }
  return args;
}

}  // namespace corvane
