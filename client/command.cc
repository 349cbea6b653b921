#include "client/command.h"

#include <algorithm>

namespace corvane::client {
namespace {

// Constructed on first use, so that a registration in any file finds it
// whatever the order in which files are initialised.
std::vector<CommandEntry>& registry() {
  static std::vector<CommandEntry> entries;
  return entries;
}

}  // namespace

CommandRegistration::CommandRegistration(CommandListing listing, CommandFactory make) {
  registry().push_back({listing, make});
}

std::vector<CommandEntry> registered_commands() {
  std::vector<CommandEntry> entries = registry();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CommandEntry& a, const CommandEntry& b) { return a.listing.place < b.listing.place; });
  return entries;
}

}  // namespace corvane::client
