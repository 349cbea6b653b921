// The registry of corvane's commands: a command declared and registered in
// one file (here this test's own) is on the command line, in the help at its
// place, with its own options, and runs with the session; the help lists
// every command once, in the order of their places, the published ones in
// their published order.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/command.h"
#include "client/command_line.h"

namespace corvane::client {
namespace {

class ProbeCommand final : public Command {
 public:
  explicit ProbeCommand(CLI::App& command) {
    command.add_option("WORD", word_, "A word")->required();
    command.add_flag("--shout", shout_, "End it with !");
  }

  int run(CommandSession& session) override {
    if (word_ == "wrong") return session.usage_error("probe refuses wrong");
    return session.finish(std::string(session.json() ? "json " : "") + word_ + (shout_ ? "!" : "") + "\n");
  }

 private:
  std::string word_;
  bool shout_ = false;
};
// Between explain (250) and pick (260).
const RegisteredCommand<ProbeCommand> kProbe({"probe", "A command only this test registers", 255});

struct Outcome {
  int exit_status;
  std::string out;
  std::string err;
};

Outcome corvane(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int status = run_corvane(arguments, out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandRegistry, ACommandRegisteredInItsOwnFileRunsWithItsOwnOptions) {
  Outcome outcome = corvane({"probe", "hello", "--shout"});
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "hello!\n");
  EXPECT_EQ(outcome.err, "");
  // The options every command has, before or after the subcommand.
  EXPECT_EQ(corvane({"--json", "probe", "x"}).out, "json x\n");
  EXPECT_EQ(corvane({"probe", "x", "--json", "--server", "127.0.0.1:1"}).out, "json x\n");

  outcome = corvane({"probe"});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.err, "corvane: WORD is required\nRun with --help for more information.\n");
  outcome = corvane({"probe", "wrong"});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "corvane: probe refuses wrong\nRun with --help for more information.\n");
  // Another command's options are not the probe's.
  EXPECT_EQ(corvane({"probe", "x", "--shout", "--timeout", "5"}).exit_status, 2);

  outcome = corvane({"probe", "--help"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_TRUE(outcome.out.starts_with("A command only this test registers\nUsage: corvane probe [OPTIONS] WORD\n"))
      << outcome.out;
  EXPECT_NE(outcome.out.find("Exit status:"), std::string::npos) << outcome.out;
}

TEST(CommandRegistry, TheHelpListsEveryCommandOnceInTheOrderOfTheirPlaces) {
  const std::vector<CommandEntry> entries = registered_commands();
  std::set<std::string> names;
  std::set<int> places;
  for (const CommandEntry& entry : entries) {
    EXPECT_TRUE(names.insert(entry.listing.name).second) << "two commands named " << entry.listing.name;
    EXPECT_TRUE(places.insert(entry.listing.place).second) << "two commands at place " << entry.listing.place;
  }

  const Outcome outcome = corvane({"--help"});
  ASSERT_EQ(outcome.exit_status, 0);
  const std::size_t section = outcome.out.find("\nSubcommands:\n");
  ASSERT_NE(section, std::string::npos) << outcome.out;
  std::istringstream lines(outcome.out.substr(section + 14));
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  std::vector<std::string> by_place;
  for (const CommandEntry& entry : entries) by_place.push_back(entry.listing.name);
  EXPECT_EQ(listed, by_place);
  // The commands so far keep their order; a new one goes anywhere between
  // them (as the probe does) without touching this list.
  const std::vector<std::string> published = {
      "windows", "select",  "hwnd",        "refresh", "version", "wait",  "race",    "info",  "all",
      "text",    "actions", "do",          "shot",    "type",    "focus", "choose",  "clear", "selected",
      "value",   "table",   "wait-window", "close",   "keys",    "click", "explain", "pick",  "watch"};
  std::vector<std::string> known;
  for (const std::string& name : listed) {
    if (std::find(published.begin(), published.end(), name) != published.end()) known.push_back(name);
  }
  EXPECT_EQ(known, published);
  const auto probe = std::find(listed.begin(), listed.end(), "probe");
  ASSERT_NE(probe, listed.end());
  ASSERT_NE(probe, listed.begin());
  ASSERT_NE(probe + 1, listed.end());
  EXPECT_EQ(*(probe - 1), "explain");
  EXPECT_EQ(*(probe + 1), "pick");
}

}  // namespace
}  // namespace corvane::client
