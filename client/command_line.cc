/*
 * Builds the CLI11 parser from the global options and the registered commands, parses the
 * arguments, then runs the one chosen command in a session made from --server and --json. CLI11
 * writes option values into locals here and into members of the command objects, so parsing has to
 * come before any of them is read.
 */
#include "client/command_line.h"

#include <memory>
#include <utility>

#include <CLI/CLI.hpp>

#include "client/command.h"
#include "client/command_session.h"
#include "client/exit_status.h"

namespace corvane::client {

int run_corvane(const std::vector<std::string>& argument_list, std::ostream& out, std::ostream& err) {
  std::string server = kDefaultServer;
  bool json = false;
  CLI::App app("corvane: command-line client of corvane-server (jab.JabService)", "corvane");
  // Subcommands inherit this when they are added, so it comes first; it lets --server and --json
  // also stand after the subcommand's name.
  app.fallthrough();
  app.require_subcommand(1, 1);
  // Before the subcommands, which take it over for their own help.
  app.footer(exit_status_help());
  app.add_option("--server", server, "Server address as HOST:PORT")->capture_default_str();
  app.add_flag("--json", json, "Print one JSON document instead of text for people");

  // CLI11 keeps pointers into each command's members; the unique_ptr keeps those addresses fixed
  // while the vector grows.
  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
  for (const CommandEntry& entry : registered_commands()) {
    CLI::App* subcommand = app.add_subcommand(entry.listing.name, entry.listing.help);
    commands.emplace_back(subcommand, entry.make(*subcommand));
  }

  // CLI11 reads the arguments in reverse order.
  std::vector<std::string> reversed(argument_list.rbegin(), argument_list.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help too, with code 0: the help goes to `out`.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error, out, err);
    err << "corvane: " << error.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  }

  for (const auto& [subcommand, command] : commands) {
    if (!subcommand->parsed()) continue;
    CommandSession session(server, json ? OutputFormat::Json : OutputFormat::Human, out, err);
    return command->run(session);
  }
  // require_subcommand(1, 1) leaves no way here.
  err << "corvane: A subcommand is required\nRun with --help for more information.\n";
  return kExitUsage;
}

}  // namespace corvane::client
