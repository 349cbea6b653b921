// The commands that only wait: wait (for a match, or with --gone for none)
// and race (for the first of several selectors).
#include <string>
#include <string_view>
#include <vector>

#include "client/command.h"
#include "client/command_options.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;

class WaitCommand final : public ElementCommand {
 public:
  explicit WaitCommand(CLI::App& command) : ElementCommand(command) {
    command.add_flag("--gone", gone_, "Wait until nothing matches SELECTOR instead");
    command.add_flag("--actionable", actionable_,
                     "Only matches a user could act on count (showing, with a place on the screen)");
    wait_.add_to(command, WaitOptions::kNoStrict);
  }

  int run(CommandSession& session) override {
    jab::Locator request = locator();
    request.set_actionable(actionable_);
    if (gone_) {
      return session.reply(
          session.call(&Stub::WaitForGone, request, waited_ms()),
          [&](const jab::Empty&) {
            return format_done("gone " + selector_, {{"gone", "true"}, {"selector", selector_}}, session.format());
          },
          hints());
    }
    return session.reply(
        session.call(&Stub::WaitFor, request, waited_ms()),
        [&](const jab::Empty&) { return format_found(selector_, session.format()); }, hints());
  }

 private:
  bool gone_ = false;
  bool actionable_ = false;
};
const RegisteredCommand<WaitCommand> kWait({"wait", "Wait until SELECTOR matches an element", 60});

// The server names Race's selectors in their structural dump; the user
// reads them back as written.
CommandFailure race_failure(CommandFailure failure, const std::vector<std::string>& selectors) {
  constexpr std::string_view kServerPrefix = "No element matched any of selectors ";
  constexpr std::string_view kTimeoutWords = " within timeout of ";
  const std::size_t timeout_at = failure.message.rfind(kTimeoutWords);
  if (failure.code == grpc::StatusCode::DEADLINE_EXCEEDED && failure.message.starts_with(kServerPrefix) &&
      timeout_at != std::string::npos) {
    failure.message = std::string(kServerPrefix) + list_form(selectors) + failure.message.substr(timeout_at);
  }
  return failure;
}

class RaceCommand final : public Command {
 public:
  explicit RaceCommand(CLI::App& command) {
    // CLI11 reads an argument in brackets given to a list as a list itself
    // and splits it at its commas ("[name='a, b']" would become "name='a"
    // and "b'"). Each argument is one selector: the option takes them one
    // at a time, as many as there are, without that reading.
    command.add_option("SELECTOR", selectors_, "Selectors, tried in this order")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(CLI::detail::expected_max_vector_size / 2, CLI::detail::expected_max_vector_size)
        ->allow_extra_args(false);
    wait_.add_to(command, WaitOptions::kNoStrict);
  }

  int run(CommandSession& session) override {
    jab::RaceRequest request;
    for (const std::string& selector : selectors_) request.add_selectors(selector);
    if (auto timeout = wait_.timeout_ms()) request.set_timeout_ms(*timeout);
    request.set_refresh_before_fail(wait_.refresh_before_fail());
    // Every selector is explained under its own line, the empty one too.
    const SelectorHints hints{selectors_, true, true};
    auto raced = session.call(&Stub::Race, request, wait_.waited_ms());
    if (!raced) return session.finish(std::unexpected(race_failure(raced.error(), selectors_)), hints);
    return session.finish(format_race(*raced, selectors_, session.format()));
  }

 private:
  std::vector<std::string> selectors_;
  WaitOptions wait_;
};
const RegisteredCommand<RaceCommand> kRace({"race", "Wait for the first of several selectors; print its index", 70});

}  // namespace
}  // namespace corvane::client
