/*
 * Gives commands their shared waiting options and strict checks of whole numbers. WaitOptions
 * binds CLI11 options to its members; after parsing, it turns those members and the options'
 * counts into a jab::Locator. The counts tell an option that was given from one left at its
 * default, so the accessors mean something only once the command line has been parsed.
 */
#include "client/command_options.h"

#include <charconv>
#include <utility>

namespace corvane::client {
namespace {

// The digits of a whole number that fits in 64 bits, if `text` is only that.
std::optional<std::uint64_t> whole_number(const std::string& text) {
  // from_chars reports overflow through `error` and a trailing character through `end`:
  // "18446744073709551616" and "5x" are both refused, as are "", "-5" and "+5", while "007" gives
  // 7.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool whole = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                     error == std::errc() && end == text.data() + text.size();
  if (!whole) return std::nullopt;
  return value;
}

}  // namespace

// CLI11 keeps references to the members bound here, so this object must not be moved or copied
// from its place between add_to and parsing.
void WaitOptions::add_to(CLI::App& command, Strictness strictness) {
  refresh_option_ = command.add_flag("--refresh", refresh_before_fail_,
                                     "Rebuild the window's snapshot once before reporting that nothing matched");
  // CLI11 would wrap "-5" round to a huge unsigned value and clamp an
  // overflowing number; only digits that fit pass.
  const CLI::Validator whole_milliseconds(
      [](std::string& text) -> std::string {
        // For a CLI11 validator an empty string means the value passes; any other text is the
        // error shown.
        return whole_number(text) ? std::string() : "expected a whole number of milliseconds below 2^64, got " + text;
      },
      "MS");
  timeout_option_ = command
                        .add_option("--timeout", timeout_ms_,
                                    "How long the server waits for a match, in milliseconds (0: look once; "
                                    "default: the server's 60000)")
                        ->check(whole_milliseconds);
  if (strictness == kOfferStrict) {
    strict_option_ =
        command.add_flag("--strict", strict_,
                         "Refuse a selector with more than one match a user could act on, naming each with a selector");
  }
}

// The count decides, not the value, since 0 is a real time-out: without --timeout this gives
// nothing and waited_ms() is 60000, with "--timeout 0" both give 0.
std::optional<std::uint64_t> WaitOptions::timeout_ms() const {
  if (timeout_option_ == nullptr || timeout_option_->count() == 0) return std::nullopt;
  return timeout_ms_;
}

// The order is that of the table, not of the command line: "--strict --timeout 5" gives
// "--timeout". An option that was never added is null and is skipped.
std::optional<std::string> WaitOptions::given() const {
  // By name: CLI11 names a hidden option with the empty string.
  const std::pair<const CLI::Option*, const char*> options[] = {
      {timeout_option_, "--timeout"}, {refresh_option_, "--refresh"}, {strict_option_, "--strict"}};
  for (const auto& [option, name] : options) {
    if (option != nullptr && option->count() > 0) return name;
  }
  return std::nullopt;
}

jab::Locator WaitOptions::locator(const std::string& selector) const {
  jab::Locator locator;
  locator.set_selector(selector);
  // Left unset when the user gave none, so that the server applies its own default.
  if (auto timeout = timeout_ms()) locator.set_timeout_ms(*timeout);
  locator.set_refresh_before_fail(refresh_before_fail_);
  locator.set_strict(strict_);
  return locator;
}

// A base constructor runs before the derived one's body, so SELECTOR is the first positional
// argument.
ElementCommand::ElementCommand(CLI::App& command) { command.add_option("SELECTOR", selector_, "Selector")->required(); }

int does_not_apply(CommandSession& session, std::string_view option, std::string_view where, std::string_view why) {
  return session.usage_error(std::string(option) + " does not apply to " + std::string(where) + " (" +
                             std::string(why) + ")");
}

// The validator outlives this call, so it holds `most` by value. With 100, "100" passes and "101"
// is refused.
CLI::Validator whole_number_up_to(std::uint64_t most) {
  return CLI::Validator(
      [most](std::string& text) -> std::string {
        auto value = whole_number(text);
        if (value && *value <= most) return std::string();
        return "expected a whole number from 0 to " + std::to_string(most) + ", got " + text;
      },
      "NONNEGATIVE");
}

}  // namespace corvane::client
