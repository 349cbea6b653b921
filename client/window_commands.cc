// The commands on the top-level Java windows: windows, select, wait-window
// and close. Windows are named by handle or found by title.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/command.h"
#include "client/command_options.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;

// A window handle as decimal or as 0x-prefixed hexadecimal.
std::optional<std::uint64_t> parse_hwnd(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An empty --title is what a script's unset variable gives: select and close refuse it rather
// than act on whichever window has no title (such a window is named by its handle).
constexpr std::string_view kEmptyTitle =
    "--title needs the window's title; an empty one names no window (use its HWND)";

// The usage error of a handle that does not parse.
int bad_hwnd(CommandSession& session, const std::string& text) {
  session.err() << "corvane: HWND " << quoted_form(text) << " is not a decimal or 0x-prefixed hexadecimal number\n";
  return kExitUsage;
}

jab::WindowInfo window_of(std::uint64_t hwnd) {
  jab::WindowInfo window;
  window.set_hwnd(hwnd);
  return window;
}

// The one window with exactly this title. Several such windows are
// refused with "...; <verb> one by HWND". With `ignore_case`, titles
// compare as the server compares them (full case folding).
std::expected<jab::WindowInfo, CommandFailure> window_titled(CommandSession& session, const std::string& title,
                                                             std::string_view verb, bool ignore_case) {
  auto listed = session.call(&Stub::ListJavaWindows, jab::Empty());
  if (!listed) return std::unexpected(listed.error());
  std::vector<const jab::WindowInfo*> found;
  const std::string wanted = ignore_case ? fold_case(title) : title;
  for (const jab::WindowInfo& window : listed->windows()) {
    if ((ignore_case ? fold_case(window.title()) : window.title()) == wanted) found.push_back(&window);
  }
  const std::string how = ignore_case ? " (ignoring case)" : "";
  if (found.empty()) {
    return std::unexpected(
        CommandFailure{grpc::StatusCode::NOT_FOUND, "no Java window is titled " + quoted_form(title) + how});
  }
  if (found.size() > 1) {
    std::string handles;
    for (const jab::WindowInfo* window : found) {
      if (!handles.empty()) handles += ", ";
      handles += std::to_string(window->hwnd());
    }
    return std::unexpected(
        CommandFailure{grpc::StatusCode::INVALID_ARGUMENT, std::to_string(found.size()) + " Java windows are titled " +
                                                               quoted_form(title) + how + " (" + handles + "); " +
                                                               std::string(verb) + " one by HWND"});
  }
  return *found.front();
}

jab::WindowLocator window_locator(const std::string& title, jab::TitleMatch match, bool ignore_case,
                                  std::optional<std::uint64_t> timeout_ms) {
  jab::WindowLocator request;
  request.set_title(title);
  request.set_match(match);
  request.set_ignore_case(ignore_case);
  if (timeout_ms) request.set_timeout_ms(*timeout_ms);
  return request;
}

class WindowsCommand final : public Command {
 public:
  explicit WindowsCommand(CLI::App&) {}

  int run(CommandSession& session) override {
    return session.reply(
        session.call(&Stub::ListJavaWindows, jab::Empty()),
        [&](const jab::ListJavaWindowsResponse& listed) { return format_windows(listed, session.format()); });
  }
};
const RegisteredCommand<WindowsCommand> kWindows({"windows", "List the top-level Java windows", 10});

class SelectCommand final : public Command {
 public:
  explicit SelectCommand(CLI::App& command) {
    hwnd_option_ = command.add_option("HWND", hwnd_, "Window handle, decimal or 0x-prefixed hexadecimal");
    title_option_ = command.add_option("--title", title_, "Exact window title");
    title_match_option_ = command.add_option(
        "--title-match", title_match_,
        "Part of the window's title (a regular expression with --regex); the first window that matches");
    command.add_flag("--regex", regex_, "--title-match is an RE2 regular expression")->needs(title_match_option_);
    ignore_case_option_ =
        command.add_flag("--ignore-case", ignore_case_, "--title or --title-match without regard to case");
    hwnd_option_->excludes(title_option_);
    hwnd_option_->excludes(title_match_option_);
    title_option_->excludes(title_match_option_);
  }

  int run(CommandSession& session) override {
    if (hwnd_option_->count() == 0 && title_option_->count() == 0 && title_match_option_->count() == 0) {
      return session.usage_error("select needs an HWND, --title TEXT or --title-match TEXT");
    }
    if (hwnd_option_->count() > 0) {
      if (ignore_case_option_->count() > 0) {
        return does_not_apply(session, "--ignore-case", "select HWND",
                              "it compares titles, and a handle names its window");
      }
      const auto hwnd = parse_hwnd(hwnd_);
      if (!hwnd) return bad_hwnd(session, hwnd_);
      return select(session, window_of(*hwnd), std::nullopt);
    }
    if (title_match_option_->count() > 0) {
      // The first window that matches now: the server looks once.
      auto found = session.call(&Stub::WaitForWindow,
                                window_locator(title_match_, regex_ ? jab::REGEX : jab::CONTAINS, ignore_case_, 0));
      if (!found) return session.finish(std::unexpected(found.error()));
      return select(session, *found, found->title());
    }
    if (title_.empty()) return session.usage_error(kEmptyTitle);
    auto found = window_titled(session, title_, "select", ignore_case_);
    if (!found) return session.finish(std::unexpected(found.error()));
    return select(session, *found, found->title());
  }

 private:
  static int select(CommandSession& session, const jab::WindowInfo& window, const std::optional<std::string>& title) {
    return session.reply(session.call(&Stub::SelectWindow, window),
                         [&](const jab::Empty&) { return format_selected(window.hwnd(), title, session.format()); });
  }

  CLI::Option* hwnd_option_;
  CLI::Option* title_option_;
  CLI::Option* title_match_option_;
  CLI::Option* ignore_case_option_;
  std::string hwnd_, title_, title_match_;
  bool regex_ = false;
  bool ignore_case_ = false;
};
const RegisteredCommand<SelectCommand> kSelect(
    {"select", "Select a window by handle, by exact title (--title) or by part of its title (--title-match)", 20});

class WaitWindowCommand final : public Command {
 public:
  explicit WaitWindowCommand(CLI::App& command) {
    command.add_option("TITLE", title_, "The title, exactly (or see --contains, --regex)")->required();
    CLI::Option* contains = command.add_flag("--contains", contains_, "TITLE is part of the title");
    command.add_flag("--regex", regex_, "TITLE is an RE2 regular expression found in the title")->excludes(contains);
    command.add_flag("--ignore-case", ignore_case_, "Compare titles without regard to case");
    command.add_flag("--gone", gone_, "Wait until no Java window's title matches instead");
    wait_.add_to(command, WaitOptions::kNoStrict);
    // Out of the help: the window list is read anew at every look, and no snapshot is rebuilt.
    wait_.refresh_option()->group("");
  }

  int run(CommandSession& session) override {
    if (wait_.refresh_before_fail()) {
      return does_not_apply(session, "--refresh", "wait-window",
                            "it rebuilds an element snapshot, and each look reads the window list anew");
    }
    const jab::TitleMatch match = regex_ ? jab::REGEX : contains_ ? jab::CONTAINS : jab::EXACT;
    const jab::WindowLocator request = window_locator(title_, match, ignore_case_, wait_.timeout_ms());
    if (!gone_) {
      return session.reply(
          session.call(&Stub::WaitForWindow, request, wait_.waited_ms()),
          [&](const jab::WindowInfo& found) { return format_window(found, "found window", session.format()); });
    }
    return session.reply(session.call(&Stub::WaitForWindowGone, request, wait_.waited_ms()), [&](const jab::Empty&) {
      const char* how = match == jab::EXACT      ? "is titled "
                        : match == jab::CONTAINS ? "has a title containing "
                                                 : "has a title matching ";
      return format_done("no Java window " + std::string(how) + quoted_form(title_),
                         {{"title", title_}, {"gone", "true"}}, session.format());
    });
  }

 private:
  std::string title_;
  bool contains_ = false;
  bool regex_ = false;
  bool ignore_case_ = false;
  bool gone_ = false;
  WaitOptions wait_;
};
const RegisteredCommand<WaitWindowCommand> kWaitWindow(
    {"wait-window", "Wait until a Java window with TITLE exists and print it, or with --gone until none does", 210});

class CloseCommand final : public Command {
 public:
  explicit CloseCommand(CLI::App& command) {
    hwnd_option_ = command.add_option("HWND", hwnd_, "Window handle, decimal or 0x-prefixed hexadecimal");
    title_option_ = command.add_option("--title", title_, "Exact window title");
    hwnd_option_->excludes(title_option_);
  }

  int run(CommandSession& session) override {
    if (hwnd_option_->count() == 0 && title_option_->count() == 0) {
      return session.usage_error("close needs an HWND or --title TEXT");
    }
    if (hwnd_option_->count() > 0) {
      const auto hwnd = parse_hwnd(hwnd_);
      if (!hwnd) return bad_hwnd(session, hwnd_);
      return close(session, window_of(*hwnd));
    }
    if (title_.empty()) return session.usage_error(kEmptyTitle);
    auto found = window_titled(session, title_, "name", false);
    if (!found) return session.finish(std::unexpected(found.error()));
    return close(session, *found);
  }

 private:
  static int close(CommandSession& session, const jab::WindowInfo& window) {
    return session.reply(session.call(&Stub::CloseWindow, window), [&](const jab::Empty&) {
      return format_done("asked window " + std::to_string(window.hwnd()) + " to close",
                         {{"hwnd", std::to_string(window.hwnd())}}, session.format());
    });
  }

  CLI::Option* hwnd_option_;
  CLI::Option* title_option_;
  std::string hwnd_, title_;
};
const RegisteredCommand<CloseCommand> kClose({"close", "Ask a window to close, as its close button would", 220});

}  // namespace
}  // namespace corvane::client
