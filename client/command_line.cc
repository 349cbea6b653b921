#include "client/command_line.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <expected>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <grpcpp/grpcpp.h>

#include "client/exit_status.h"
#include "client/output_format.h"
#include "client/selector_commands.h"
#include "client/terminal_text.h"
#include "client/watch_command.h"
#include "proto/jab.grpc.pb.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

// A failed command: the server's status, or one the client makes up in the
// same terms (a title that names no window) so that it is reported alike.
// A failure of the client's own (a file it cannot write) carries its exit
// status and is reported as "corvane: " + message.
struct CommandFailure {
  grpc::StatusCode code;
  std::string message;
  std::optional<ExitStatus> local_exit_status = std::nullopt;
};
using CommandResult = std::expected<std::string, CommandFailure>;

CommandFailure failure_of(const grpc::Status& status) { return {status.error_code(), status.error_message()}; }

// The server waits up to the request's time-out (60 s when none is given)
// and may then still rebuild a large snapshot; the client's own deadline
// leaves it that much room on top, so that a late answer is the server's
// answer and a hung server still ends the call.
constexpr std::chrono::milliseconds kCallMargin{std::chrono::minutes(2)};
constexpr std::uint64_t kServerDefaultWaitMs = 60000;
// Beyond this a deadline would overflow the clock; such a wait is endless.
constexpr std::uint64_t kLongestDeadlineMs = 100ULL * 365 * 24 * 3600 * 1000;

struct WaitOptions {
  std::optional<std::uint64_t> timeout_ms;
  bool refresh_before_fail = false;
  bool strict = false;      // several actionable matches are refused
  bool actionable = false;  // wait: only matches a user could act on count

  std::uint64_t waited_ms() const { return timeout_ms.value_or(kServerDefaultWaitMs); }
};

void set_deadline(grpc::ClientContext& context, std::uint64_t waited_ms) {
  if (waited_ms > kLongestDeadlineMs) return;
  context.set_deadline(std::chrono::system_clock::now() + kCallMargin + std::chrono::milliseconds(waited_ms));
}

jab::Locator locator_for(const std::string& selector, const WaitOptions& wait) {
  jab::Locator locator;
  locator.set_selector(selector);
  if (wait.timeout_ms) locator.set_timeout_ms(*wait.timeout_ms);
  locator.set_refresh_before_fail(wait.refresh_before_fail);
  locator.set_strict(wait.strict);
  locator.set_actionable(wait.actionable);
  return locator;
}

// Pictures of whole screens exceed gRPC's default limit of 4 MiB per message.
grpc::ChannelArguments channel_arguments() {
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(-1);
  return arguments;
}

// What `corvane click` asks for: a selector or a screen point (`at`).
struct ClickOptions {
  std::string selector;
  std::optional<std::pair<std::int32_t, std::int32_t>> at, offset;
  std::string button = "left";
  std::uint32_t count = 0;
  std::string modifiers;
};

std::string point_text(const std::pair<std::int32_t, std::int32_t>& point) {
  return std::to_string(point.first) + "," + std::to_string(point.second);
}

// "X,Y" with two whole numbers (negative ones too: screens left of or above
// the primary one).
std::optional<std::pair<std::int32_t, std::int32_t>> parse_point(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::pair<std::int32_t, std::int32_t> point;
  const std::string_view x = text.substr(0, comma), y = text.substr(comma + 1);
  const auto [x_end, x_error] = std::from_chars(x.data(), x.data() + x.size(), point.first);
  const auto [y_end, y_error] = std::from_chars(y.data(), y.data() + y.size(), point.second);
  if (x.empty() || y.empty() || x_error != std::errc() || y_error != std::errc() || x_end != x.data() + x.size() ||
      y_end != y.data() + y.size()) {
    return std::nullopt;
  }
  return point;
}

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

// One connection to the server and the commands over it.
class Client {
 public:
  Client(const std::string& server, OutputFormat format)
      : stub_(jab::JabService::NewStub(
            grpc::CreateCustomChannel(server, grpc::InsecureChannelCredentials(), channel_arguments()))),
        format_(format) {}

  CommandResult windows() {
    auto listed = list_windows();
    if (!listed) return std::unexpected(listed.error());
    return format_windows(*listed, format_);
  }

  CommandResult select_hwnd(std::uint64_t hwnd) {
    jab::WindowInfo window;
    window.set_hwnd(hwnd);
    return select(window, std::nullopt);
  }

  CommandResult select_title(const std::string& title, bool ignore_case) {
    auto found = window_titled(title, "select", ignore_case);
    if (!found) return std::unexpected(found.error());
    return select(*found, found->title());
  }

  CommandResult hwnd() {
    auto response = call(&Stub::GetSelectedWindowHwnd, jab::Empty());
    if (!response) return std::unexpected(response.error());
    return format_hwnd(*response, format_);
  }

  CommandResult refresh() {
    auto done = call(&Stub::RefreshTree, jab::Empty());
    if (!done) return std::unexpected(done.error());
    return format_refreshed(format_);
  }

  CommandResult version() {
    auto response = call(&Stub::GetVersionInfo, jab::Empty());
    if (!response) return std::unexpected(response.error());
    return format_version(*response, format_);
  }

  CommandResult wait(const std::string& selector, const WaitOptions& wait) {
    auto done = call(&Stub::WaitFor, locator_for(selector, wait), wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    return format_found(selector, format_);
  }

  CommandResult wait_gone(const std::string& selector, const WaitOptions& wait) {
    auto done = call(&Stub::WaitForGone, locator_for(selector, wait), wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    return format_done("gone " + selector, {{"gone", "true"}, {"selector", selector}}, format_);
  }

  CommandResult race(const std::vector<std::string>& selectors, const WaitOptions& wait) {
    jab::RaceRequest request;
    for (const std::string& selector : selectors) request.add_selectors(selector);
    if (wait.timeout_ms) request.set_timeout_ms(*wait.timeout_ms);
    request.set_refresh_before_fail(wait.refresh_before_fail);
    auto response = call(&Stub::Race, request, wait.waited_ms());
    if (!response) return std::unexpected(race_failure(response.error(), selectors));
    return format_race(*response, selectors, format_);
  }

  CommandResult info(const std::string& selector, const WaitOptions& wait) {
    auto response = call(&Stub::GetInfo, locator_for(selector, wait), wait.waited_ms());
    if (!response) return std::unexpected(response.error());
    return format_element(*response, format_);
  }

  CommandResult all(const std::string& selector, bool as_tree) {
    jab::Locator locator;
    locator.set_selector(selector);
    auto response = call(&Stub::GetInfoFromAll, locator);
    if (!response) return std::unexpected(response.error());
    return as_tree ? format_element_outline(*response, format_) : format_elements(*response, format_);
  }

  // A read the application fails is reported as the server's status, unless `empty_on_failure`.
  CommandResult text(const std::string& selector, const WaitOptions& wait, bool empty_on_failure) {
    jab::Locator locator = locator_for(selector, wait);
    locator.set_report_bridge_errors(!empty_on_failure);
    auto response = call(&Stub::GetText, locator, wait.waited_ms());
    if (!response) return std::unexpected(response.error());
    return format_text(*response, format_);
  }

  CommandResult actions(const std::string& selector, const WaitOptions& wait, bool empty_on_failure) {
    jab::Locator locator = locator_for(selector, wait);
    locator.set_report_bridge_errors(!empty_on_failure);
    auto response = call(&Stub::GetActions, locator, wait.waited_ms());
    if (!response) return std::unexpected(response.error());
    return format_actions(*response, format_);
  }

  // Without a selector: the selected window. The file is written only once
  // the picture has arrived, so a refusal leaves an existing file untouched.
  CommandResult shot(const std::optional<std::string>& selector, const std::string& file, const WaitOptions& wait) {
    jab::ScreenshotRequest request;
    if (selector) *request.mutable_locator() = locator_for(*selector, wait);
    auto response = call(&Stub::Screenshot, request, selector ? wait.waited_ms() : 0);
    if (!response) return std::unexpected(response.error());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(response->png().data(), static_cast<std::streamsize>(response->png().size()));
    out.close();
    if (!out) {
      return std::unexpected(
          CommandFailure{grpc::StatusCode::UNKNOWN, "cannot write " + printable(file), kExitOutputFailed});
    }
    return format_shot(file, *response, format_);
  }

  CommandResult act(const std::string& selector, const std::string& action, const WaitOptions& wait) {
    jab::DoActionRequest request;
    *request.mutable_locator() = locator_for(selector, wait);
    request.mutable_action()->set_name(action);
    auto done = call(&Stub::DoAction, request, wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    return format_action_done(selector, action, format_);
  }

  CommandResult type(const std::string& selector, const std::string& text, jab::TextCommit commit,
                     const WaitOptions& wait) {
    jab::SetTextRequest request;
    *request.mutable_locator() = locator_for(selector, wait);
    request.set_text(text);
    request.set_commit(commit);
    auto done = call(&Stub::SetText, request, wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    std::vector<std::pair<std::string, std::string>> fields{{"selector", selector}, {"text", text}};
    std::string line = "set the text of " + selector;
    if (commit != jab::COMMIT_NONE) {
      const char* how = commit == jab::COMMIT_ENTER ? "enter" : "tab";
      fields.emplace_back("commit", how);
      line += std::string(" and committed it with ") + (commit == jab::COMMIT_ENTER ? "Enter" : "Tab");
    }
    return format_done(line, fields, format_);
  }

  CommandResult focus(const std::string& selector, const WaitOptions& wait) {
    auto done = call(&Stub::Focus, locator_for(selector, wait), wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    return format_done("focused " + selector, {{"selector", selector}}, format_);
  }

  CommandResult choose(const std::string& selector, jab::SelectMode mode, const WaitOptions& wait) {
    jab::SelectRequest request;
    *request.mutable_locator() = locator_for(selector, wait);
    request.set_mode(mode);
    auto done = call(&Stub::Select, request, wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    const char* verb = mode == jab::ADD ? "added" : mode == jab::REMOVE ? "removed" : "chose";
    const char* mode_name = mode == jab::ADD ? "add" : mode == jab::REMOVE ? "remove" : "replace";
    return format_done(std::string(verb) + " " + selector, {{"selector", selector}, {"mode", mode_name}}, format_);
  }

  CommandResult clear(const std::string& selector, const WaitOptions& wait) {
    auto done = call(&Stub::ClearSelection, locator_for(selector, wait), wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    return format_done("cleared the selection of " + selector, {{"selector", selector}}, format_);
  }

  CommandResult selected(const std::string& selector, const WaitOptions& wait) {
    auto response = call(&Stub::GetSelection, locator_for(selector, wait), wait.waited_ms());
    if (!response) return std::unexpected(response.error());
    if (format_ == OutputFormat::Human && response->elements().empty()) return std::string("nothing selected\n");
    return format_elements(*response, format_);
  }

  CommandResult value(const std::string& selector, const WaitOptions& wait) {
    auto response = call(&Stub::GetValue, locator_for(selector, wait), wait.waited_ms());
    if (!response) return std::unexpected(response.error());
    return format_value(*response, format_);
  }

  CommandResult table(const std::string& selector, std::int32_t first_row, std::int32_t row_count,
                      const WaitOptions& wait) {
    jab::TableRequest request;
    *request.mutable_locator() = locator_for(selector, wait);
    request.set_first_row(first_row);
    request.set_row_count(row_count);
    auto response = call(&Stub::GetTable, request, wait.waited_ms());
    if (!response) return std::unexpected(response.error());
    return format_table(*response, format_);
  }

  // The first window whose title matches; timeout_ms 0 looks once.
  std::expected<jab::WindowInfo, CommandFailure> find_window(const std::string& title, jab::TitleMatch match,
                                                             bool ignore_case, const WaitOptions& wait) {
    jab::WindowLocator request;
    request.set_title(title);
    request.set_match(match);
    request.set_ignore_case(ignore_case);
    if (wait.timeout_ms) request.set_timeout_ms(*wait.timeout_ms);
    return call(&Stub::WaitForWindow, request, wait.waited_ms());
  }

  CommandResult wait_window(const std::string& title, jab::TitleMatch match, bool ignore_case,
                            const WaitOptions& wait) {
    auto found = find_window(title, match, ignore_case, wait);
    if (!found) return std::unexpected(found.error());
    return format_window(*found, "found window", format_);
  }

  // Until no Java window's title matches; timeout_ms 0 looks once.
  CommandResult wait_window_gone(const std::string& title, jab::TitleMatch match, bool ignore_case,
                                 const WaitOptions& wait) {
    jab::WindowLocator request;
    request.set_title(title);
    request.set_match(match);
    request.set_ignore_case(ignore_case);
    if (wait.timeout_ms) request.set_timeout_ms(*wait.timeout_ms);
    auto done = call(&Stub::WaitForWindowGone, request, wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    return format_done("no Java window " + std::string(match == jab::EXACT ? "is titled " : match == jab::CONTAINS ? "has a title containing " : "has a title matching ") + quoted_form(title),
                       {{"title", title}, {"gone", "true"}}, format_);
  }

  CommandResult select_matching(const std::string& title, jab::TitleMatch match, bool ignore_case) {
    WaitOptions look_once;
    look_once.timeout_ms = 0;
    auto found = find_window(title, match, ignore_case, look_once);
    if (!found) return std::unexpected(found.error());
    auto done = call(&Stub::SelectWindow, *found);
    if (!done) return std::unexpected(done.error());
    return format_selected(found->hwnd(), found->title(), format_);
  }

  CommandResult close_hwnd(std::uint64_t hwnd) {
    jab::WindowInfo window;
    window.set_hwnd(hwnd);
    return close(window);
  }

  CommandResult close_title(const std::string& title) {
    auto found = window_titled(title, "name", false);
    if (!found) return std::unexpected(found.error());
    return close(*found);
  }

  CommandResult keys(const std::vector<std::string>& keys, const std::optional<std::string>& text,
                     const std::optional<std::string>& selector, const WaitOptions& wait) {
    jab::KeysRequest request;
    if (selector) *request.mutable_locator() = locator_for(*selector, wait);
    for (const std::string& key : keys) request.add_keys(key);
    if (text) request.set_text(*text);
    auto done = call(&Stub::PressKeys, request, wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : " ") + key;
    std::vector<std::pair<std::string, std::string>> fields{{"keys", list}};
    std::string line = list.empty() ? "" : "pressed " + list;
    if (text) {
      fields.emplace_back("text", *text);
      line += (line.empty() ? "typed " : " and typed ") + quoted_form(*text);
    }
    if (selector) fields.emplace_back("selector", *selector);
    return format_done(line + (selector ? " on " + *selector : std::string()), fields, format_);
  }

  CommandResult click(const ClickOptions& options, const WaitOptions& wait) {
    jab::ClickRequest request;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string summary = "clicked ";
    if (options.at) {
      request.mutable_screen_point()->set_x(options.at->first);
      request.mutable_screen_point()->set_y(options.at->second);
      fields.emplace_back("at", point_text(*options.at));
      summary += "at " + point_text(*options.at);
    } else {
      *request.mutable_locator() = locator_for(options.selector, wait);
      fields.emplace_back("selector", options.selector);
      summary += options.selector;
    }
    std::vector<std::string> details;
    if (options.offset) {
      request.mutable_offset()->set_x(options.offset->first);
      request.mutable_offset()->set_y(options.offset->second);
      fields.emplace_back("offset", point_text(*options.offset));
      details.push_back("offset " + point_text(*options.offset));
    }
    request.set_button(options.button == "right" ? jab::BUTTON_RIGHT
                       : options.button == "middle" ? jab::BUTTON_MIDDLE
                                                    : jab::BUTTON_LEFT);
    fields.emplace_back("button", options.button);
    if (options.button != "left") details.push_back(options.button + " button");
    request.set_click_count(options.count);
    fields.emplace_back("count", std::to_string(options.count == 0 ? 1 : options.count));
    if (options.count > 1) details.push_back(std::to_string(options.count) + " clicks");
    // "Shift+Ctrl": the server names what it does not know.
    for (std::size_t start = 0; !options.modifiers.empty() && start <= options.modifiers.size();) {
      const std::size_t plus = std::min(options.modifiers.find('+', start), options.modifiers.size());
      request.add_modifiers(options.modifiers.substr(start, plus - start));
      start = plus + 1;
    }
    if (!options.modifiers.empty()) {
      fields.emplace_back("modifiers", options.modifiers);
      details.push_back(options.modifiers);
    }
    auto done = call(&Stub::Click, request, options.at ? 0 : wait.waited_ms());
    if (!done) return std::unexpected(done.error());
    for (std::size_t i = 0; i < details.size(); ++i) summary += (i == 0 ? " (" : ", ") + details[i];
    if (!details.empty()) summary += ")";
    return format_done(summary, fields, format_);
  }

 private:
  using Stub = jab::JabService::Stub;

  // One unary call under the client's deadline (the server's wait of
  // `waited_ms` plus kCallMargin): the response, or the server's status as
  // the failure.
  template <class Request, class Response>
  std::expected<Response, CommandFailure> call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&,
                                                                           Response*),
                                               const Request& request, std::uint64_t waited_ms = 0) {
    grpc::ClientContext context;
    set_deadline(context, waited_ms);
    Response response;
    const grpc::Status status = (stub_.get()->*method)(&context, request, &response);
    if (!status.ok()) return std::unexpected(failure_of(status));
    return response;
  }

  CommandResult close(const jab::WindowInfo& window) {
    auto done = call(&Stub::CloseWindow, window);
    if (!done) return std::unexpected(done.error());
    return format_done("asked window " + std::to_string(window.hwnd()) + " to close",
                       {{"hwnd", std::to_string(window.hwnd())}}, format_);
  }

  // The one window with exactly this title. Several such windows are
  // refused with "...; <verb> one by HWND".
  // With `ignore_case`, titles compare as the server compares them (full case folding).
  std::expected<jab::WindowInfo, CommandFailure> window_titled(const std::string& title, std::string_view verb,
                                                               bool ignore_case) {
    auto listed = list_windows();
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
      return std::unexpected(CommandFailure{grpc::StatusCode::INVALID_ARGUMENT,
                                            std::to_string(found.size()) + " Java windows are titled " +
                                                quoted_form(title) + how + " (" + handles + "); " + std::string(verb) +
                                                " one by HWND"});
    }
    return *found.front();
  }

  std::expected<jab::ListJavaWindowsResponse, CommandFailure> list_windows() {
    return call(&Stub::ListJavaWindows, jab::Empty());
  }

  CommandResult select(const jab::WindowInfo& window, const std::optional<std::string>& title) {
    auto done = call(&Stub::SelectWindow, window);
    if (!done) return std::unexpected(done.error());
    return format_selected(window.hwnd(), title, format_);
  }

  std::unique_ptr<jab::JabService::Stub> stub_;
  OutputFormat format_;
};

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

struct Arguments {
  std::string server = kDefaultServer;
  bool json = false;
  std::uint64_t timeout_ms = 0;
  bool refresh_before_fail = false;
  bool empty_on_failure = false;
  std::string hwnd;
  std::string title;
  std::string selector;
  std::vector<std::string> selectors;
  std::string action;
  bool tree = false;
  std::string title_match;
  bool regex = false;
  bool contains = false;
  std::string text;
  bool add = false;
  bool remove = false;
  std::int32_t first_row = 0;
  std::int32_t row_count = 0;
  std::vector<std::string> keys;
  std::string typed;
  std::string commit = "none";
  std::string on;
  std::string output_file;
  bool strict = false;
  bool gone = false;
  bool actionable = false;
  ClickOptions click;
  std::string click_at, click_offset;
  bool ignore_case = false;
};

// Adds --strict to a subcommand that acts on or reads one element.
void add_strict_option(CLI::App& command, Arguments& arguments) {
  command.add_flag("--strict", arguments.strict,
                   "Refuse a selector with more than one match a user could act on, naming each with a selector");
}

// Adds --timeout and --refresh to a subcommand whose method waits; returns
// the --timeout option so that its presence can be read after parsing.
CLI::Option* add_wait_options(CLI::App& command, Arguments& arguments) {
  command.add_flag("--refresh", arguments.refresh_before_fail,
                   "Rebuild the window's snapshot once before reporting that nothing matched");
  // CLI11 would wrap "-5" round to a huge unsigned value and clamp an
  // overflowing number; only digits that fit pass.
  const CLI::Validator whole_milliseconds(
      [](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        const bool whole = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                           error == std::errc() && end == text.data() + text.size();
        return whole ? std::string() : "expected a whole number of milliseconds below 2^64, got " + text;
      },
      "MS");
  return command
      .add_option("--timeout", arguments.timeout_ms,
                  "How long the server waits for a match, in milliseconds (0: look once; "
                  "default: the server's 60000)")
      ->check(whole_milliseconds);
}

int report(const CommandResult& result, std::ostream& out, std::ostream& err) {
  if (!result && result.error().local_exit_status) {
    err << "corvane: " << result.error().message << '\n';
    err.flush();
    return *result.error().local_exit_status;
  }
  if (!result) {
    err << error_line(result.error().code, result.error().message) << '\n';
    err.flush();
    return exit_status_for(result.error().code);
  }
  out << *result;
  out.flush();
  if (!out) {
    err << "corvane: cannot write standard output\n";
    return kExitOutputFailed;
  }
  return kExitOk;
}

}  // namespace

int run_corvane(const std::vector<std::string>& argument_list, std::ostream& out, std::ostream& err) {
  Arguments arguments;
  CLI::App app("corvane: command-line client of corvane-server (jab.JabService)", "corvane");
  app.fallthrough();
  app.require_subcommand(1, 1);
  app.footer(exit_status_help());
  app.add_option("--server", arguments.server, "Server address as HOST:PORT")->capture_default_str();
  app.add_flag("--json", arguments.json, "Print one JSON document instead of text for people");

  CLI::App* windows = app.add_subcommand("windows", "List the top-level Java windows");
  CLI::App* select = app.add_subcommand("select", "Select a window by handle or by exact title");
  CLI::Option* hwnd_option =
      select->add_option("HWND", arguments.hwnd, "Window handle, decimal or 0x-prefixed hexadecimal");
  CLI::Option* title_option = select->add_option("--title", arguments.title, "Exact window title");
  CLI::Option* title_match_option = select->add_option(
      "--title-match", arguments.title_match,
      "Part of the window's title (a regular expression with --regex); the first window that matches");
  select->add_flag("--regex", arguments.regex, "--title-match is an RE2 regular expression")->needs(title_match_option);
  select->add_flag("--ignore-case", arguments.ignore_case, "--title or --title-match without regard to case");
  hwnd_option->excludes(title_option);
  hwnd_option->excludes(title_match_option);
  title_option->excludes(title_match_option);
  CLI::App* hwnd = app.add_subcommand("hwnd", "Print the selected window's handle");
  CLI::App* refresh = app.add_subcommand("refresh", "Rebuild the selected window's snapshot");
  CLI::App* version = app.add_subcommand("version", "Print the Java and bridge versions of the selected window");

  std::vector<CLI::Option*> timeout_options;
  CLI::App* wait = app.add_subcommand("wait", "Wait until SELECTOR matches an element");
  wait->add_option("SELECTOR", arguments.selector, "Selector")->required();
  wait->add_flag("--gone", arguments.gone, "Wait until nothing matches SELECTOR instead");
  wait->add_flag("--actionable", arguments.actionable,
                 "Only matches a user could act on count (showing, with a place on the screen)");
  timeout_options.push_back(add_wait_options(*wait, arguments));
  CLI::App* race = app.add_subcommand("race", "Wait for the first of several selectors; print its index");
  race->add_option("SELECTOR", arguments.selectors, "Selectors, tried in this order")->required();
  timeout_options.push_back(add_wait_options(*race, arguments));
  CLI::App* info = app.add_subcommand("info", "Print the properties of the element SELECTOR matches");
  info->add_option("SELECTOR", arguments.selector, "Selector")->required();
  timeout_options.push_back(add_wait_options(*info, arguments));
  add_strict_option(*info, arguments);
  CLI::App* all = app.add_subcommand("all", "Print every element SELECTOR matches now, without waiting");
  all->add_option("SELECTOR", arguments.selector, "Selector")->required();
  all->add_flag("--tree", arguments.tree,
                "Print one element per line, indented by its depth, in the order the server answers");
  CLI::App* text = app.add_subcommand("text", "Print the text of the element SELECTOR matches");
  text->add_option("SELECTOR", arguments.selector, "Selector")->required();
  timeout_options.push_back(add_wait_options(*text, arguments));
  add_strict_option(*text, arguments);
  text->add_flag("--empty-on-failure", arguments.empty_on_failure,
                 "Print an empty text when the application fails the read, instead of reporting the failure");
  CLI::App* actions = app.add_subcommand("actions", "Print the action names of the element SELECTOR matches");
  actions->add_option("SELECTOR", arguments.selector, "Selector")->required();
  timeout_options.push_back(add_wait_options(*actions, arguments));
  add_strict_option(*actions, arguments);
  actions->add_flag("--empty-on-failure", arguments.empty_on_failure,
                    "Print no actions when the application fails the read, instead of reporting the failure");
  CLI::App* act = app.add_subcommand("do", "Perform ACTION on the element SELECTOR matches");
  act->add_option("SELECTOR", arguments.selector, "Selector")->required();
  act->add_option("ACTION", arguments.action, "Action name, e.g. click")->required();
  timeout_options.push_back(add_wait_options(*act, arguments));
  add_strict_option(*act, arguments);
  CLI::App* shot = app.add_subcommand(
      "shot", "Save a PNG picture of the element SELECTOR matches, or of the selected window without SELECTOR");
  CLI::Option* shot_selector = shot->add_option("SELECTOR", arguments.selector, "Selector");
  shot->add_option("-o,--output", arguments.output_file, "The PNG file to write (replaced if it exists)")->required();
  timeout_options.push_back(add_wait_options(*shot, arguments));
  add_strict_option(*shot, arguments);

  CLI::App* type = app.add_subcommand("type", "Replace the text of the editable element SELECTOR matches");
  type->add_option("SELECTOR", arguments.selector, "Selector")->required();
  type->add_option("TEXT", arguments.text, "The new text (may be empty)")->required();
  type->add_option("--commit", arguments.commit,
                   "After setting the text: none (default), enter (press Enter in the element) or tab (move the "
                   "focus on with Tab, as a user leaving the field)")
      ->check(CLI::IsMember({"none", "enter", "tab"}));
  timeout_options.push_back(add_wait_options(*type, arguments));
  add_strict_option(*type, arguments);
  CLI::App* focus = app.add_subcommand("focus", "Give the keyboard focus to the element SELECTOR matches");
  focus->add_option("SELECTOR", arguments.selector, "Selector")->required();
  timeout_options.push_back(add_wait_options(*focus, arguments));
  add_strict_option(*focus, arguments);
  CLI::App* choose = app.add_subcommand(
      "choose", "Select the element SELECTOR matches within its parent (a list item, table cell, tab, combo entry)");
  choose->add_option("SELECTOR", arguments.selector, "Selector")->required();
  CLI::Option* add_flag = choose->add_flag("--add", arguments.add, "Add it to the selection instead of replacing it");
  choose->add_flag("--remove", arguments.remove, "Remove it from the selection")->excludes(add_flag);
  timeout_options.push_back(add_wait_options(*choose, arguments));
  add_strict_option(*choose, arguments);
  CLI::App* clear = app.add_subcommand("clear", "Clear the selection of the container SELECTOR matches");
  clear->add_option("SELECTOR", arguments.selector, "Selector")->required();
  timeout_options.push_back(add_wait_options(*clear, arguments));
  add_strict_option(*clear, arguments);
  CLI::App* selected = app.add_subcommand("selected", "Print the selected children of the container SELECTOR matches");
  selected->add_option("SELECTOR", arguments.selector, "Selector")->required();
  timeout_options.push_back(add_wait_options(*selected, arguments));
  add_strict_option(*selected, arguments);
  CLI::App* value = app.add_subcommand("value", "Print the current, minimum and maximum value of the element");
  value->add_option("SELECTOR", arguments.selector, "Selector")->required();
  timeout_options.push_back(add_wait_options(*value, arguments));
  add_strict_option(*value, arguments);
  CLI::App* table = app.add_subcommand("table", "Print the rows of the table SELECTOR matches, with its headers");
  table->add_option("SELECTOR", arguments.selector, "Selector")->required();
  table->add_option("--first", arguments.first_row, "First row to print (from 0)")->check(CLI::NonNegativeNumber);
  table->add_option("--rows", arguments.row_count, "Rows to print (0: all, up to the server's 1000 per request)")
      ->check(CLI::Range(0, 1000));
  timeout_options.push_back(add_wait_options(*table, arguments));
  add_strict_option(*table, arguments);
  CLI::App* wait_window =
      app.add_subcommand("wait-window",
                         "Wait until a Java window with TITLE exists and print it, or with --gone until none does");
  wait_window->add_option("TITLE", arguments.title, "The title, exactly (or see --contains, --regex)")->required();
  CLI::Option* contains_flag = wait_window->add_flag("--contains", arguments.contains, "TITLE is part of the title");
  wait_window->add_flag("--regex", arguments.regex, "TITLE is an RE2 regular expression found in the title")
      ->excludes(contains_flag);
  wait_window->add_flag("--ignore-case", arguments.ignore_case, "Compare titles without regard to case");
  wait_window->add_flag("--gone", arguments.gone, "Wait until no Java window's title matches instead");
  timeout_options.push_back(add_wait_options(*wait_window, arguments));
  CLI::App* close = app.add_subcommand("close", "Ask a window to close, as its close button would");
  CLI::Option* close_hwnd =
      close->add_option("HWND", arguments.hwnd, "Window handle, decimal or 0x-prefixed hexadecimal");
  close_hwnd->excludes(close->add_option("--title", arguments.title, "Exact window title"));
  CLI::App* keys = app.add_subcommand(
      "keys", "Press keys in the selected window, e.g. Escape, Enter, Ctrl+S, Shift+Tab, a (see README)");
  keys->add_option("KEY", arguments.keys, "Key chords, pressed in order");
  CLI::Option* typed_text =
      keys->add_option("--text", arguments.typed, "Text typed character by character after the chords");
  keys->add_option("--on", arguments.on, "Focus the element this selector matches first");
  timeout_options.push_back(add_wait_options(*keys, arguments));
  add_strict_option(*keys, arguments);
  CLI::App* click = app.add_subcommand(
      "click", "Click the element SELECTOR matches (at its centre, or at --offset), or a screen point (--at)");
  CLI::Option* click_selector = click->add_option("SELECTOR", arguments.click.selector, "Selector");
  const CLI::Validator point_check(
      [](std::string& text) { return parse_point(text) ? std::string() : "expected X,Y (whole numbers), got " + text; },
      "X,Y");
  CLI::Option* click_at = click->add_option("--at", arguments.click_at, "The screen point X,Y")->check(point_check);
  CLI::Option* click_offset =
      click->add_option("--offset", arguments.click_offset, "Where in the element, from its top-left corner: X,Y")
          ->check(point_check);
  click->add_option("--button", arguments.click.button, "left, right or middle (default left)")
      ->check(CLI::IsMember({"left", "right", "middle"}));
  click->add_option("--count", arguments.click.count, "1 a single click, 2 a double click, 3 a triple click")
      ->check(CLI::NonNegativeNumber);
  click->add_option("--modifiers", arguments.click.modifiers, "Keys held during the click, e.g. Shift+Ctrl");
  CLI::Option* click_timeout = add_wait_options(*click, arguments);
  timeout_options.push_back(click_timeout);
  add_strict_option(*click, arguments);
  click_at->excludes(click_selector)->excludes(click_offset)->excludes(click_timeout);
  ExplainCommand explain(app);
  PickCommand pick(app);

  CLI::App* watch = app.add_subcommand(
      "watch", "Follow the elements SELECTOR matches: one line per element added, removed or changed");
  watch->add_option("SELECTOR", arguments.selector, "Selector")->required();

  // CLI11 reads the arguments in reverse order.
  std::vector<std::string> reversed(argument_list.rbegin(), argument_list.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error, out, err);
    err << "corvane: " << error.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  }

  WaitOptions wait_options;
  wait_options.refresh_before_fail = arguments.refresh_before_fail;
  wait_options.strict = arguments.strict;
  wait_options.actionable = arguments.actionable;
  for (const CLI::Option* option : timeout_options) {
    if (option->count() > 0) wait_options.timeout_ms = arguments.timeout_ms;
  }
  const OutputFormat format = arguments.json ? OutputFormat::Json : OutputFormat::Human;

  std::optional<std::uint64_t> hwnd_value;
  if (close->parsed()) {
    if (arguments.hwnd.empty() && arguments.title.empty()) {
      err << "corvane: close needs an HWND or --title TEXT\nRun with --help for more information.\n";
      return kExitUsage;
    }
    if (!arguments.hwnd.empty()) {
      hwnd_value = parse_hwnd(arguments.hwnd);
      if (!hwnd_value) {
        err << "corvane: HWND " << quoted_form(arguments.hwnd)
            << " is not a decimal or 0x-prefixed hexadecimal number\n";
        return kExitUsage;
      }
    }
  }
  if (keys->parsed() && arguments.keys.empty() && typed_text->count() == 0) {
    err << "corvane: keys needs a KEY or --text TEXT\nRun with --help for more information.\n";
    return kExitUsage;
  }
  if (select->parsed()) {
    if (hwnd_option->count() == 0 && title_option->count() == 0 && title_match_option->count() == 0) {
      err << "corvane: select needs an HWND, --title TEXT or --title-match TEXT\nRun with --help for more "
             "information.\n";
      return kExitUsage;
    }
    if (hwnd_option->count() > 0) {
      hwnd_value = parse_hwnd(arguments.hwnd);
      if (!hwnd_value) {
        err << "corvane: HWND " << quoted_form(arguments.hwnd)
            << " is not a decimal or 0x-prefixed hexadecimal number\n";
        return kExitUsage;
      }
    }
  }

  if (watch->parsed()) {
    return run_watch(grpc::CreateCustomChannel(arguments.server, grpc::InsecureChannelCredentials(), channel_arguments()),
                     arguments.selector, format, out, err);
  }

  if (explain.parsed()) return explain.run(arguments.server, arguments.json, out, err);
  if (pick.parsed()) return pick.run(arguments.server, arguments.json, out, err);
  Client client(arguments.server, format);
  const auto title_match = arguments.regex ? jab::REGEX : arguments.contains ? jab::CONTAINS : jab::EXACT;
  const auto select_mode = arguments.add ? jab::ADD : arguments.remove ? jab::REMOVE : jab::REPLACE;
  std::optional<std::string> on;
  if (!arguments.on.empty()) on = arguments.on;
  std::optional<std::string> shot_target;
  if (shot_selector->count() > 0) shot_target = arguments.selector;
  if (click->parsed()) {
    if (click_selector->count() == 0 && click_at->count() == 0) {
      err << "corvane: click needs a SELECTOR or --at X,Y\nRun with --help for more information.\n";
      return kExitUsage;
    }
    if (click_at->count() > 0) arguments.click.at = parse_point(arguments.click_at);
    if (click_offset->count() > 0) arguments.click.offset = parse_point(arguments.click_offset);
    // The hints under a failed click name its selector.
    arguments.selector = arguments.click.selector;
  }

  // What each subcommand runs: one row per subcommand.
  const std::vector<std::pair<const CLI::App*, std::function<CommandResult()>>> commands = {
      {windows, [&] { return client.windows(); }},
      {select,
       [&] {
         if (title_match_option->count() > 0) {
           return client.select_matching(arguments.title_match, arguments.regex ? jab::REGEX : jab::CONTAINS,
                                         arguments.ignore_case);
         }
         return hwnd_value ? client.select_hwnd(*hwnd_value) : client.select_title(arguments.title, arguments.ignore_case);
       }},
      {hwnd, [&] { return client.hwnd(); }},
      {refresh, [&] { return client.refresh(); }},
      {version, [&] { return client.version(); }},
      {wait,
       [&] {
         return arguments.gone ? client.wait_gone(arguments.selector, wait_options)
                               : client.wait(arguments.selector, wait_options);
       }},
      {race, [&] { return client.race(arguments.selectors, wait_options); }},
      {info, [&] { return client.info(arguments.selector, wait_options); }},
      {all, [&] { return client.all(arguments.selector, arguments.tree); }},
      {text, [&] { return client.text(arguments.selector, wait_options, arguments.empty_on_failure); }},
      {actions, [&] { return client.actions(arguments.selector, wait_options, arguments.empty_on_failure); }},
      {act, [&] { return client.act(arguments.selector, arguments.action, wait_options); }},
      {type,
       [&] {
         const auto commit = arguments.commit == "enter" ? jab::COMMIT_ENTER
                             : arguments.commit == "tab" ? jab::COMMIT_TAB
                                                         : jab::COMMIT_NONE;
         return client.type(arguments.selector, arguments.text, commit, wait_options);
       }},
      {focus, [&] { return client.focus(arguments.selector, wait_options); }},
      {choose, [&] { return client.choose(arguments.selector, select_mode, wait_options); }},
      {clear, [&] { return client.clear(arguments.selector, wait_options); }},
      {selected, [&] { return client.selected(arguments.selector, wait_options); }},
      {value, [&] { return client.value(arguments.selector, wait_options); }},
      {table, [&] { return client.table(arguments.selector, arguments.first_row, arguments.row_count, wait_options); }},
      {wait_window,
       [&] {
         return arguments.gone ? client.wait_window_gone(arguments.title, title_match, arguments.ignore_case, wait_options)
                               : client.wait_window(arguments.title, title_match, arguments.ignore_case, wait_options);
       }},
      {close, [&] { return hwnd_value ? client.close_hwnd(*hwnd_value) : client.close_title(arguments.title); }},
      {keys,
       [&] {
         std::optional<std::string> typed;
         if (typed_text->count() > 0) typed = arguments.typed;
         return client.keys(arguments.keys, typed, on, wait_options);
       }},
      {shot, [&] { return client.shot(shot_target, arguments.output_file, wait_options); }},
      {click, [&] { return client.click(arguments.click, wait_options); }},
  };
  CommandResult result;
  for (const auto& [command, run] : commands) {
    if (command->parsed()) {
      result = run();
      break;
    }
  }
  const int status = report(result, out, err);
  if (!result && !result.error().local_exit_status) {
    // Every command whose request waits for its element explains a miss; `all` answers at once and a miss is
    // no error there.
    const bool explain_misses = !all->parsed();
    std::vector<std::string> used;
    if (race->parsed()) {
      used = arguments.selectors;
    } else if (keys->parsed()) {
      if (!arguments.on.empty()) used.push_back(arguments.on);
    } else if (!arguments.selector.empty()) {
      used.push_back(arguments.selector);
    }
    for (const std::string& selector : used) {
      print_selector_hints(arguments.server, selector, result.error().code, result.error().message, explain_misses,
                           err, race->parsed());
    }
  }
  return status;
}

}  // namespace corvane::client
