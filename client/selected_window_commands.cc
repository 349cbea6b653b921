// The commands on the selected window as a whole: hwnd, refresh and version.
#include "client/command.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;

class HwndCommand final : public Command {
 public:
  explicit HwndCommand(CLI::App&) {}

  int run(CommandSession& session) override {
    // The call's result, value or error, goes straight into reply, so this method has no failure
    // branch of its own; the lambda only turns a response into text in the session's format.
    return session.reply(
        session.call(&Stub::GetSelectedWindowHwnd, jab::Empty()),
        [&](const jab::GetSelectedWindowHwndResponse& hwnd) { return format_hwnd(hwnd, session.format()); });
  }
};
const RegisteredCommand<HwndCommand> kHwnd({"hwnd", "Print the selected window's handle", 30});

class RefreshCommand final : public Command {
 public:
  // The parameter is unnamed because the command adds no options or arguments to the parser.
  explicit RefreshCommand(CLI::App&) {}

  int run(CommandSession& session) override {
    // The answer is jab::Empty and carries no data, so the lambda ignores it and the text depends
    // on the output format alone.
    return session.reply(session.call(&Stub::RefreshTree, jab::Empty()),
                         [&](const jab::Empty&) { return format_refreshed(session.format()); });
  }
};
const RegisteredCommand<RefreshCommand> kRefresh({"refresh", "Rebuild the selected window's snapshot", 40});

class VersionCommand final : public Command {
 public:
  explicit VersionCommand(CLI::App&) {}

  int run(CommandSession& session) override {
    return session.reply(session.call(&Stub::GetVersionInfo, jab::Empty()),
                         [&](const jab::VersionInfo& version) { return format_version(version, session.format()); });
  }
};
const RegisteredCommand<VersionCommand> kVersion({"version",
                                                  "Print the Java and bridge versions of the selected window", 50});

}  // namespace
}  // namespace corvane::client
