// The options commands share: how long the server waits for an element
// (--timeout, --refresh), whether several actionable matches are refused
// (--strict), the Locator they make; the base of a command on the element
// SELECTOR matches; and the checks of whole numbers.
//
// The help lists a subcommand's options in the order they were added, so a
// command adds its own options first and the shared ones after them
// (WaitOptions::add_to).
#ifndef CORVANE_CLIENT_COMMAND_OPTIONS_H_
#define CORVANE_CLIENT_COMMAND_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "client/command.h"
#include "client/command_session.h"
#include "proto/jab.pb.h"

namespace corvane::client {

// The server waits this long when a request gives no time-out.
inline constexpr std::uint64_t kServerDefaultWaitMs = 60000;

// --refresh and --timeout of a command whose request waits, and --strict of
// one that reads or acts on one element.
class WaitOptions {
 public:
  enum Strictness { kNoStrict, kOfferStrict };

  // Adds --refresh, --timeout and (with kOfferStrict) --strict to `command`.
  void add_to(CLI::App& command, Strictness strictness);

  // --timeout, so that other options can exclude it.
  CLI::Option* timeout_option() const { return timeout_option_; }
  // --refresh, for a command on which it does nothing to hide from its help.
  CLI::Option* refresh_option() const { return refresh_option_; }
  // The first of --timeout, --refresh and --strict the user gave, as the
  // help names it; nothing when none was. A request that waits for no
  // element (a screen point, the selected window) would drop them unseen,
  // so its command refuses them instead (does_not_apply).
  std::optional<std::string> given() const;
  // The time-out the user gave, if any.
  std::optional<std::uint64_t> timeout_ms() const;
  // How long the server may wait: the time-out given, else its default.
  std::uint64_t waited_ms() const { return timeout_ms().value_or(kServerDefaultWaitMs); }
  bool refresh_before_fail() const { return refresh_before_fail_; }

  // A locator of `selector` with the time-out, --refresh and --strict.
  jab::Locator locator(const std::string& selector) const;

 private:
  CLI::Option* timeout_option_ = nullptr;
  CLI::Option* refresh_option_ = nullptr;
  CLI::Option* strict_option_ = nullptr;
  std::uint64_t timeout_ms_ = 0;
  bool refresh_before_fail_ = false;
  bool strict_ = false;
};

// A command on the element its required SELECTOR matches. The derived
// command adds its own arguments, then wait_.add_to(...).
class ElementCommand : public Command {
 protected:
  explicit ElementCommand(CLI::App& command);

  jab::Locator locator() const { return wait_.locator(selector_); }
  std::uint64_t waited_ms() const { return wait_.waited_ms(); }
  // The selector's hints under a failure: the command waits for its element.
  SelectorHints hints() const { return SelectorHints::waited_for(selector_); }

  std::string selector_;
  WaitOptions wait_;
};

// The usage error of an option that does nothing in the command as given:
// "corvane: OPTION does not apply to WHERE (WHY)", exit status 2.
int does_not_apply(CommandSession& session, std::string_view option, std::string_view where, std::string_view why);

// A check for an option read into a whole number: only digits, with a value
// of at least 0 and at most `most` (CLI11's own checks name the limits of a
// double, and wrap "-1" round for an unsigned number).
CLI::Validator whole_number_up_to(std::uint64_t most);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_COMMAND_OPTIONS_H_
