// One subcommand of corvane and the registry of them all.
//
// A command is one class in its own file (or a file of a few closely related
// commands): its constructor declares its arguments and options on the
// CLI::App of its subcommand, keeping their values in its own members, and
// run() does the work once the command line has chosen it. Its file
// registers it at namespace scope, with its name, its line in the help and
// its place among the commands there:
//
//   const RegisteredCommand<FocusCommand> kFocus(
//       {"focus", "Give the keyboard focus to the element SELECTOR matches", 150});
//
// run_corvane (command_line.h) adds every registered command, in the order
// of their places, so adding a command touches its own file only (and the
// CMake list of sources). Places are unique; the gaps between them leave
// room for new commands.
//
// Registration happens during static initialisation, before main; the
// registry is only read after that, so it needs no lock. The client's
// sources are linked as objects (client/CMakeLists.txt) so that the linker
// keeps every file that registers a command.
#ifndef CORVANE_CLIENT_COMMAND_H_
#define CORVANE_CLIENT_COMMAND_H_

#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "client/command_session.h"

namespace corvane::client {

class Command {
 public:
  virtual ~Command() = default;
  // Runs the command the user gave; returns the exit status
  // (client/exit_status.h). A combination of arguments CLI11 cannot refuse
  // is refused here, with CommandSession::usage_error, before any call.
  virtual int run(CommandSession& session) = 0;
};

struct CommandListing {
  const char* name;  // the subcommand's word on the command line
  const char* help;  // its line in the help
  int place;         // the help lists the commands by increasing place
};

using CommandFactory = std::unique_ptr<Command> (*)(CLI::App& subcommand);

struct CommandEntry {
  CommandListing listing;
  CommandFactory make;
};

// Every registered command, ordered by place.
std::vector<CommandEntry> registered_commands();

// Registers a command; keep one at namespace scope in the command's file.
class CommandRegistration {
 public:
  CommandRegistration(CommandListing listing, CommandFactory make);
};

// Registers T, constructed from the CLI::App of its subcommand.
template <class T>
class RegisteredCommand : CommandRegistration {
 public:
  explicit RegisteredCommand(CommandListing listing) : CommandRegistration(listing, &make) {}

 private:
  static std::unique_ptr<Command> make(CLI::App& subcommand) { return std::make_unique<T>(subcommand); }
};

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_COMMAND_H_
