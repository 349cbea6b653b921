/*
 * Turns a WebDriver method, path and body into a status with JSON. `handle` answers status,
 * session creation and session deletion itself; it matches other paths against `routes()` and
 * makes a SessionCommands for that one request, whose methods call the session's service or read
 * its snapshot under a shared lock. Failures travel as WireError inside std::expected until they
 * become a reply. Creating a session reserves a slot before the application is started, and the
 * error returns after that give it back. Timeouts and held modifiers outlast a request because
 * they live in the Session.
 */
#include "webdriver/commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "server/window_titles.h"
#include "webdriver/element_refs.h"
#include "webdriver/page_source.h"
#include "webdriver/wire_texts.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/selector/suggest.h"
#include "wrapper/snapshot/tree_state.h"

// POSIX leaves it to the program to declare this; `start_application` copies it for the child
// process.
extern char** environ;

namespace corvane::webdriver {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Value = std::expected<json, WireError>;

// 2^53 - 1 is the largest integer up to which a double holds whole numbers without gaps, and
// WebDriver's upper limit for a timeout.
constexpr std::uint64_t kMaxTimeout = (std::uint64_t{1} << 53) - 1;
constexpr std::uint64_t kDefaultWindowWaitMs = 30000;
// How often a session that started its application looks for the application's window between
// the bridge's events (no event tells of a window that opens), as WaitForWindow does.
constexpr std::chrono::milliseconds kNewWindowLookInterval{50};
// How often a command writes its element's selector anew when the element changed under it.
constexpr int kMaxSelectorRewrites = 3;
// The longest pause of an action sequence.
constexpr std::uint64_t kMaxPauseMs = 60000;

WireError invalid(std::string text) { return WireError{ErrorCode::InvalidArgument, std::move(text)}; }

// Invalid UTF-8 is replaced, where the default handler of `dump` would throw. Error texts are
// built from what the client sent, so this has to work for such input too.
std::string text_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A missing field and one of the wrong type give different errors. An empty string passes; callers
// for whom that matters must check it themselves.
std::expected<std::string, WireError> string_field(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end()) return std::unexpected(invalid(kMissingField + std::string(name)));
  if (!found->is_string()) return std::unexpected(invalid(kFieldType + std::string(name)));
  return found->get<std::string>();
}

std::expected<std::uint64_t, WireError> timeout_value(const json& value, const std::string& name) {
  // Floating point numbers are refused even when whole, such as 5.0. Non-negative integers parse
  // as unsigned and negative ones as signed, which is why both kinds are tested.
  if (!value.is_number_integer() || (value.is_number_integer() && value.get<std::int64_t>() < 0) ||
      (value.is_number_unsigned() && value.get<std::uint64_t>() > kMaxTimeout)) {
    return std::unexpected(invalid(kTimeoutValue + name));
  }
  return value.get<std::uint64_t>();
}

// Reading commands pass a timeout of 0, while click, clear, key input and element screenshots pass
// the session's implicit wait.
jab::Locator locator_for(const std::string& selector, std::uint64_t timeout_ms) {
  jab::Locator locator;
  locator.set_selector(selector);
  locator.set_timeout_ms(timeout_ms);
  locator.set_report_bridge_errors(true);
  return locator;
}

// The node must belong to `tree`, and the caller must hold the snapshot lock until the reference
// is written.
json element_json(const Tree& tree, const Node& node) { return json{{kElementKey, to_text(ref_of(tree, node))}}; }

// Checks the shape of the reference object alone. Whether the element still exists comes out
// later, when `target_of` asks for its selector.
std::expected<std::string, WireError> element_of(const json& value) {
  if (!value.is_object() || !value.contains(kElementKey) || !value[kElementKey].is_string()) {
    return std::unexpected(invalid(kNotAnElementReference + text_of(value)));
  }
  return value[kElementKey].get<std::string>();
}

bool has(const jab::ElementInfo& info, std::string_view state) {
  for (const std::string& held : info.states()) {
    if (held == state) return true;
  }
  return false;
}

std::string window_handle_text(std::uint64_t hwnd) { return std::to_string(hwnd); }

// Reads the decimal form that `window_handle_text` writes: "66" gives 66, the handle 0x42. Signs,
// spaces and a 0x prefix are refused, as is empty text, and callers turn the nullopt into an error
// of their own.
std::optional<std::uint64_t> parse_window_handle(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The matches of `selector` below `scope` (its descendants, in document order; `:scope` is it).
std::vector<const Node*> matches_below(const Tree& tree, const selector::Selector& selector, const Node& scope,
                                       bool first_only) {
  // The context keeps a pointer to the scope node, and the result holds pointers into the tree.
  // Both are good only while the caller holds the snapshot lock.
  selector::MatchingContext context;
  context.set_scope(&scope);
  if (!first_only) return selector::find_all_matches(tree, selector, context);
  std::vector<const Node*> found;
  // With `first_only` the search ends at the first match, so the vector has one entry or none.
  if (const Node* first = selector::find_first_match(tree, selector, context)) found.push_back(first);
  return found;
}

// The typed value of an element's field, by the names attributes and properties share.
std::optional<json> field_of(JabServiceInterface& service, const std::string& selector, const jab::ElementInfo& info,
                             const std::string& name, bool as_property) {
  // The order of these tests matters: fixed names come first, so a state that shared a name with
  // one of them could not be reached. Most answers come from the `info` already fetched; value and
  // text need another service call.
  if (name == "name") return info.name();
  if (name == "role" || name == "tagName") return info.role();
  if (name == "description") return info.description();
  if (name == "states") {
    // A property keeps its type and gives a JSON array. An attribute is text, so the same states
    // are joined, as in "enabled,showing".
    if (as_property) return json(std::vector<std::string>(info.states().begin(), info.states().end()));
    std::string joined;
    for (const std::string& state : info.states()) joined += (joined.empty() ? "" : ",") + state;
    return joined;
  }
  // For a width of 120 the property is the number 120 and the attribute the string "120".
  auto number = [&](std::int32_t value) -> json { return as_property ? json(value) : json(std::to_string(value)); };
  if (name == "index") return number(info.index_in_parent());
  if (name == "children_count") return number(info.children_count());
  if (name == "depth") return number(info.depth());
  if (name == "x") return number(info.x());
  if (name == "y") return number(info.y());
  if (name == "width") return number(info.width());
  if (name == "height") return number(info.height());
  if (name == "value" || name == "text") {
    // An element without a readable value falls through to its text, so "value" also works on text
    // fields.
    if (name == "value") {
      jab::ValueResponse value;
      if (service.GetValue(locator_for(selector, 0), &value).ok()) return value.current();
    }
    // Without accessible text the answer is null, and the service is not asked.
    if (!info.accessible_text()) return json(nullptr);
    jab::GetTextResponse text;
    if (!service.GetText(locator_for(selector, 0), &text).ok()) return json(nullptr);
    return text.text();
  }
  // A state by its name: present or not.
  for (const std::string& state : info.states()) {
    if (state == name) return as_property ? json(true) : json("true");
  }
  // A name that is neither a field nor a state held now ends here. A misspelt name therefore looks
  // the same as a state that is not set: false as a property, null as an attribute.
  return as_property ? json(false) : json(nullptr);
}

// The path's segments, without empty ones.
std::vector<std::string> segments_of(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // `start` may equal the size, for an empty path or after a trailing slash; that round finds no
  // segment and moves past the end. "/session//7/" gives "session" and "7".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// Made for one request and run once by its route. It keeps references to the session, the
// parameters and the body, so these must outlive it, as the locals of `handle` do.
class SessionCommands {
 public:
  SessionCommands(Session& session, const std::vector<std::string>& params, const json& body)
      : session_(session), service_(session.service()), params_(params), body_(body) {}

  std::uint64_t implicit_ms() const { return session_.timeouts().implicit_ms; }

  // A referenced element and the selector that picks it now.
  struct Target {
    // The reference stays with the selector because `call_on` needs it to write the selector
    // again.
    std::string ref;
    std::string selector;
  };

  // The selector describes the element at this moment and can go out of date. Calls that use it
  // should go through `call_on`, which can renew it from the reference.
  std::expected<Target, WireError> target_of(const std::string& ref) {
    auto selector = selector_for(session_.state(), ref);
    if (!selector) return std::unexpected(selector.error());
    return Target{ref, std::move(*selector)};
  }

  // In the element routes parameter 0 is the element's reference. `at` throws if a route captures
  // fewer segments than its handler asks for.
  std::expected<Target, WireError> target_of_param(std::size_t index) { return target_of(params_.at(index)); }

  // Runs `call` (a service method on the target's selector). A selector is written from what the
  // element is now (its name, its place), which may change before the call runs it: when the call
  // finds nothing while the element is still in the snapshot, it runs again with a selector
  // written anew.
  template <class Call>
  std::expected<void, WireError> call_on(Target& target, CommandKind kind, Call call) {
    // With a limit of 3 rewrites the call runs at most four times, as attempts 0 to 3. Since
    // `call` can run repeatedly, it has to put the selector it is given into its request on each
    // run.
    for (int attempt = 0;; ++attempt) {
      grpc::Status status = call(target.selector);
      if (status.ok()) return {};
      // Both the code and the message must fit, so other failures with the same codes are not
      // repeated. The service's wording "No element match" is thus part of the contract; if it
      // changes, the retry stops working without an error.
      const bool found_nothing = (status.error_code() == grpc::StatusCode::NOT_FOUND ||
                                  status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) &&
                                 status.error_message().starts_with("No element match");
      if (!found_nothing || attempt >= kMaxSelectorRewrites) return std::unexpected(error_from_status(status, kind));
      auto again = selector_for(session_.state(), target.ref);
      // If no selector can be written, that error is answered in place of the call's, as it says
      // what became of the element.
      if (!again) return std::unexpected(again.error());
      // The same selector would find nothing again, so further attempts are pointless.
      if (*again == target.selector) return std::unexpected(error_from_status(status, kind));
      // The caller's target is changed, so the command's next call starts from the renewed
      // selector.
      target.selector = std::move(*again);
    }
  }

  Value get_timeouts() {
    // One copy is taken, so the values in the answer belong together. An unset script timeout is
    // answered as null.
    const Timeouts timeouts = session_.timeouts();
    return json{{"implicit", timeouts.implicit_ms},
                {"pageLoad", timeouts.page_load_ms},
                {"script", timeouts.script_ms ? json(*timeouts.script_ms) : json(nullptr)}};
  }

  Value set_timeouts() {
    // The new values are worked out on a copy and stored only when the whole body was accepted;
    // one bad entry leaves the session as it was.
    auto updated = apply_timeouts(body_, session_.timeouts());
    if (!updated) return std::unexpected(updated.error());
    session_.set_timeouts(*updated);
    return json(nullptr);
  }

  // Static because session creation uses it before there is a Session. Timeouts the body does not
  // name keep the value passed in.
  static std::expected<Timeouts, WireError> apply_timeouts(const json& body, Timeouts timeouts) {
    if (!body.is_object()) return std::unexpected(invalid(kBodyNotJson + text_of(body)));
    for (const auto& [key, value] : body.items()) {
      // Null is accepted for the script timeout alone, where it removes the limit; for another key
      // it fails as a timeout value.
      if (key == "script" && value.is_null()) {
        timeouts.script_ms.reset();
        continue;
      }
      // The value is checked before the key is known, so an unknown key with a bad value is
      // reported for its value.
      auto ms = timeout_value(value, key);
      if (!ms) return std::unexpected(ms.error());
      if (key == "implicit") {
        timeouts.implicit_ms = *ms;
      } else if (key == "pageLoad") {
        timeouts.page_load_ms = *ms;
      } else if (key == "script") {
        timeouts.script_ms = *ms;
      } else {
        return std::unexpected(invalid(kUnknownTimeout + key));
      }
    }
    return timeouts;
  }

  // `all` chooses between a list, which may be empty, and a single element, whose absence is an
  // error. `from` limits the search to the descendants of that element.
  Value find(bool all, std::optional<std::string> from) {
    auto strategy = string_field(body_, "using");
    if (!strategy) return std::unexpected(strategy.error());
    auto value = string_field(body_, "value");
    if (!value) return std::unexpected(value.error());
    std::string text;
    if (*strategy == "css selector") {
      text = *value;
    } else if (*strategy == "tag name") {
      // Roles are spoken with spaces but written with underscores in selectors: "push button"
      // becomes "push_button".
      for (char c : *value) text += c == ' ' ? '_' : c;
      // Text that is not a role identifier is refused here, so a tag name cannot bring selector
      // syntax to the parser.
      if (!selector::is_role_identifier(text))
        return std::unexpected(WireError{ErrorCode::InvalidSelector, kUnknownStrategy + *strategy});
    } else {
      return std::unexpected(invalid(kUnknownStrategy + *strategy));
    }
    // Parsed once before the wait, so a faulty selector fails at once and not after the implicit
    // timeout.
    auto parsed = selector::parse_selector(text);
    if (!parsed) return std::unexpected(WireError{ErrorCode::InvalidSelector, parsed.error().message});
    std::optional<ElementRef> scope_ref;
    if (from) {
      scope_ref = parse_element_ref(*from);
      // A malformed reference is NoSuchElement. A well-formed one whose node has left the tree is
      // StaleElementReference, found out in the loop.
      if (!scope_ref) return std::unexpected(WireError{ErrorCode::NoSuchElement, kNotAnElementReference + *from});
    }
    TreeState& state = session_.state();
    // Fixed before the loop, so wakeups do not lengthen the wait. With an implicit timeout of 0
    // there is exactly one look.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(implicit_ms());
    // Woken by the tree updater after every batch of the application's events, as the service's waits are.
    SharedSnapshotLock lock(state.mutex);
    while (true) {
      // Checked in every round, since the tree can go away while the wait below has released the
      // lock.
      if (!state.tree) return std::unexpected(WireError{ErrorCode::NoSuchWindow, kNoWindowForSession});
      const Tree& tree = *state.tree;
      std::vector<const Node*> found;
      if (scope_ref) {
        // The scope is looked up again after each wait: a node pointer from an earlier round may
        // no longer be valid, and an element that left meanwhile ends the wait as stale.
        const Node* scope = node_of(tree, *scope_ref);
        if (scope == nullptr)
          return std::unexpected(WireError{ErrorCode::StaleElementReference, kStaleElement + *from});
        found = matches_below(tree, *parsed, *scope, !all);
      } else if (all) {
        found = selector::find_all_matches(tree, *parsed);
      } else if (const Node* first = selector::find_first_match(tree, *parsed)) {
        found.push_back(first);
      }
      // The search comes before the clock, so there is one more look after the deadline has
      // passed. For a list, running out of time is a success with an empty array.
      if (!found.empty() || Clock::now() >= deadline) {
        if (all) {
          json list = json::array();
          for (const Node* node : found) list.push_back(element_json(tree, *node));
          return list;
        }
        if (found.empty()) {
          return std::unexpected(WireError{ErrorCode::NoSuchElement, "No element matches selector " + text});
        }
        return element_json(tree, *found.front());
      }
      // Releases the lock while waiting, which lets the tree updater write. A wakeup that brought
      // nothing useful just leads to another round.
      state.tree_changed.wait_until(lock, deadline);
    }
  }

  // The service names the focused element by selectors, not by a reference, so each candidate is
  // parsed and looked up in the snapshot to make one.
  Value active_element() {
    jab::SuggestRequest request;
    request.set_focused(true);
    jab::SuggestResponse response;
    grpc::Status status = service_.SuggestSelectors(request, &response);
    if (!status.ok()) return std::unexpected(error_from_status(status, CommandKind::Find));
    // The first candidate that parses and matches wins. The tree may have changed since the
    // service answered, so a candidate without a match is passed over.
    for (const std::string& candidate : response.selectors()) {
      auto parsed = selector::parse_selector(candidate);
      if (!parsed) continue;
      TreeState& state = session_.state();
      // Taken after the service call has returned and released between candidates, so the lock is
      // not held while the service works.
      SharedSnapshotLock lock(state.mutex);
      if (!state.tree) break;
      if (const Node* node = selector::find_first_match(*state.tree, *parsed)) return element_json(*state.tree, *node);
    }
    return std::unexpected(WireError{ErrorCode::NoSuchElement, kNoActiveElement});
  }

  // Goes through `call_on` and may therefore renew the target's selector; callers should go on
  // with the same Target and not with an earlier copy of its selector.
  std::expected<jab::ElementInfo, WireError> info_of(Target& target) {
    jab::ElementInfo info;
    auto done = call_on(target, CommandKind::Read,
                        [&](const std::string& selector) { return service_.GetInfo(locator_for(selector, 0), &info); });
    if (!done) return std::unexpected(done.error());
    return info;
  }

  // The common path of the reading commands: resolve parameter 0, fetch the element's info, then
  // let `read` make the answer. `read` does not run if either step fails, and gets the target by
  // reference because its own calls may renew the selector.
  template <class Read>
  Value read_element(Read read) {
    auto target = target_of_param(0);
    if (!target) return std::unexpected(target.error());
    auto info = info_of(*target);
    if (!info) return std::unexpected(info.error());
    return read(*target, *info);
  }

  Value text() {
    return read_element([&](Target& target, const jab::ElementInfo& info) -> Value {
      jab::GetTextResponse text;
      auto done = call_on(target, CommandKind::Read, [&](const std::string& selector) {
        return service_.GetText(locator_for(selector, 0), &text);
      });
      if (!done) return std::unexpected(done.error());
      // An element with empty text, such as a button that has just a label, answers with its name.
      // A failed GetText is returned as an error and does not fall back.
      return text.text().empty() ? info.name() : text.text();
    });
  }

  Value field(bool as_property) {
    // Parameter 1 is the segment after "attribute" or "property"; parameter 0 is the element.
    const std::string name = params_.at(1);
    return read_element([&](Target& target, const jab::ElementInfo& info) -> Value {
      std::optional<json> value = field_of(service_, target.selector, info, name, as_property);
      return value ? *value : json(nullptr);
    });
  }

  Value rect() {
    return read_element([](Target&, const jab::ElementInfo& info) -> Value {
      return json{{"x", info.x()}, {"y", info.y()}, {"width", info.width()}, {"height", info.height()}};
    });
  }

  // One of the given states is enough: the "selected" route passes both "selected" and "checked",
  // so list items and check boxes are answered alike.
  Value state_flag(std::initializer_list<std::string_view> states) {
    return read_element([&](Target&, const jab::ElementInfo& info) -> Value {
      for (std::string_view state : states) {
        if (has(info, state)) return true;
      }
      return false;
    });
  }

  Value tag_name() {
    return read_element([](Target&, const jab::ElementInfo& info) -> Value { return info.role(); });
  }

  Value click() {
    auto target = target_of_param(0);
    if (!target) return std::unexpected(target.error());
    auto done = call_on(*target, CommandKind::Act, [&](const std::string& selector) {
      // Built inside the lambda, so a repeated attempt starts from an empty request.
      jab::ClickRequest request;
      *request.mutable_locator() = locator_for(selector, implicit_ms());
      jab::Empty empty;
      return service_.Click(request, &empty);
    });
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
  }

  Value clear() {
    auto target = target_of_param(0);
    if (!target) return std::unexpected(target.error());
    auto done = call_on(*target, CommandKind::Act, [&](const std::string& selector) {
      // Nothing but the locator is filled in, so the text to set stays at the message's default.
      jab::SetTextRequest request;
      *request.mutable_locator() = locator_for(selector, implicit_ms());
      jab::Empty empty;
      return service_.SetText(request, &empty);
    });
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
  }

  Value send_keys() {
    auto text = string_field(body_, "text");
    if (!text) return std::unexpected(text.error());
    auto target = target_of_param(0);
    if (!target) return std::unexpected(target.error());
    // Starts empty for each command: modifiers held by an earlier action sequence do not apply
    // here, and those still held at the end of the text are not kept.
    HeldModifiers held;
    // The whole text is translated before the first key is sent, so a character that cannot be
    // typed fails the command with nothing entered.
    auto requests = keys_for_text(*text, held);
    if (!requests) return std::unexpected(requests.error());
    // Sent one after another in text order. If one fails, the requests before it have already
    // taken effect.
    for (jab::KeysRequest& request : *requests) {
      auto done = call_on(*target, CommandKind::Act, [&](const std::string& selector) {
        *request.mutable_locator() = locator_for(selector, implicit_ms());
        jab::Empty empty;
        return service_.PressKeys(request, &empty);
      });
      if (!done) return std::unexpected(done.error());
    }
    return json(nullptr);
  }

  // Without an element the request goes out with no locator, and there is no selector for
  // `call_on` to renew.
  Value screenshot(bool of_element) {
    jab::ScreenshotRequest request;
    jab::ScreenshotResponse response;
    if (of_element) {
      auto target = target_of_param(0);
      if (!target) return std::unexpected(target.error());
      auto done = call_on(*target, CommandKind::Screenshot, [&](const std::string& selector) {
        *request.mutable_locator() = locator_for(selector, implicit_ms());
        return service_.Screenshot(request, &response);
      });
      if (!done) return std::unexpected(done.error());
      return base64(response.png());
    }
    grpc::Status status = service_.Screenshot(request, &response);
    if (!status.ok()) return std::unexpected(error_from_status(status, CommandKind::Screenshot));
    return base64(response.png());
  }

  // Standard Base64 with padding, as WebDriver carries PNG data in JSON. Three bytes become four
  // characters: "Man" gives "TWFu".
  static std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to full groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      // The casts to unsigned matter: where char is signed, a byte above 0x7F would extend its
      // sign over the other bytes of the group.
      const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                              (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += kAlphabet[(n >> 6) & 63];
      out += kAlphabet[n & 63];
    }
    // One byte is left, 8 bits in two characters and two pads: "M" is 77, so the indexes are 77 >>
    // 2 = 19 and (77 << 4) & 63 = 16, giving "TQ==".
    if (i + 1 == bytes.size()) {
      const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += "==";
    } else if (i + 2 == bytes.size()) {
      // Two bytes are left, 16 bits in three characters and one pad: "Ma" gives "TWE=".
      const std::uint32_t n =
          (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += kAlphabet[(n >> 6) & 63];
      out += '=';
    }
    return out;
  }

  Value source() {
    TreeState& state = session_.state();
    // Held until the page is written, so the source shows one state of the tree.
    SharedSnapshotLock lock(state.mutex);
    if (!state.tree) return std::unexpected(WireError{ErrorCode::NoSuchWindow, kNoWindowForSession});
    return page_source(*state.tree);
  }

  // Asks the service at every use, since the selected window is the service's state; nothing is
  // cached here.
  std::expected<std::uint64_t, WireError> current_window() {
    jab::GetSelectedWindowHwndResponse response;
    grpc::Status status = service_.GetSelectedWindowHwnd(jab::Empty(), &response);
    if (!status.ok()) return std::unexpected(error_from_status(status, CommandKind::Window));
    return response.hwnd();
  }

  Value window_handle() {
    auto hwnd = current_window();
    if (!hwnd) return std::unexpected(hwnd.error());
    return window_handle_text(*hwnd);
  }

  std::expected<jab::ListJavaWindowsResponse, WireError> windows() {
    jab::ListJavaWindowsResponse response;
    grpc::Status status = service_.ListJavaWindows(jab::Empty(), &response);
    if (!status.ok()) return std::unexpected(error_from_status(status, CommandKind::Window));
    return response;
  }

  Value window_handles() {
    auto listed = windows();
    if (!listed) return std::unexpected(listed.error());
    json handles = json::array();
    // Handles go out as text, in the form `switch_to_window` reads back. The list is the service's
    // and is not narrowed to the application the session started.
    for (const jab::WindowInfo& window : listed->windows()) handles.push_back(window_handle_text(window.hwnd()));
    return handles;
  }

  // Takes two service calls, the selected handle and then the list of titles. A window that closes
  // in between is missing from the list and gives NoSuchWindow.
  Value title() {
    auto hwnd = current_window();
    if (!hwnd) return std::unexpected(hwnd.error());
    auto listed = windows();
    if (!listed) return std::unexpected(listed.error());
    for (const jab::WindowInfo& window : listed->windows()) {
      if (window.hwnd() == *hwnd) return window.title();
    }
    return std::unexpected(WireError{ErrorCode::NoSuchWindow, kNoWindowForSession});
  }

  Value switch_to_window() {
    auto handle = string_field(body_, "handle");
    if (!handle) return std::unexpected(handle.error());
    std::optional<std::uint64_t> hwnd = parse_window_handle(*handle);
    // Text that is not a decimal number cannot name a window, so it is answered like an unknown
    // handle and not as an invalid argument.
    if (!hwnd) return std::unexpected(WireError{ErrorCode::NoSuchWindow, kNoSuchWindowHandle + *handle});
    jab::WindowInfo window;
    window.set_hwnd(*hwnd);
    jab::Empty empty;
    grpc::Status status = service_.SelectWindow(window, &empty);
    // The handle is the sole argument sent, so the service's complaint about an argument means the
    // window, for which WebDriver has its own error code.
    if (status.error_code() == grpc::StatusCode::INVALID_ARGUMENT) {
      return std::unexpected(WireError{ErrorCode::NoSuchWindow, status.error_message()});
    }
    if (!status.ok()) return std::unexpected(error_from_status(status, CommandKind::Window));
    return json(nullptr);
  }

  Value close_window() {
    // Read before closing, because the handle is also needed afterwards to filter the list.
    auto hwnd = current_window();
    if (!hwnd) return std::unexpected(hwnd.error());
    jab::WindowInfo window;
    window.set_hwnd(*hwnd);
    jab::Empty empty;
    grpc::Status status = service_.CloseWindow(window, &empty);
    if (!status.ok()) return std::unexpected(error_from_status(status, CommandKind::Window));
    // The handles that remain: the closed window leaves the list once its application has disposed of it.
    jab::WindowLocator gone;
    gone.set_title("");
    auto listed = windows();
    if (!listed) return std::unexpected(listed.error());
    json handles = json::array();
    for (const jab::WindowInfo& other : listed->windows()) {
      // The closed window may still be listed at this moment, so it is left out by handle without
      // waiting for it to go.
      if (other.hwnd() != *hwnd) handles.push_back(window_handle_text(other.hwnd()));
    }
    return handles;
  }

  Value window_rect() {
    TreeState& state = session_.state();
    SharedSnapshotLock lock(state.mutex);
    // Node 0 is the root, here the window itself. A tree without it counts as having no window,
    // which also protects the dereference below.
    if (!state.tree || state.tree->get(0) == nullptr) {
      return std::unexpected(WireError{ErrorCode::NoSuchWindow, kNoWindowForSession});
    }
    const Node& root = *state.tree->get(0);
    return json{{"x", root.x()}, {"y", root.y()}, {"width", root.width()}, {"height", root.height()}};
  }

  // Selenium's clients ask for an element's visibility and attributes through scripts of their
  // own, marked by a leading comment; those two are answered, every other script is refused.
  Value execute_script() {
    auto script = string_field(body_, "script");
    if (!script) return std::unexpected(script.error());
    const json args = body_.value("args", json::array());
    // A lambda, so the arguments are looked at only for the scripts answered here; another script
    // is refused as unsupported whatever its arguments are.
    auto element_arg = [&]() -> std::expected<Target, WireError> {
      if (!args.is_array() || args.empty()) return std::unexpected(invalid(kMissingField + std::string("args")));
      auto ref = element_of(args[0]);
      if (!ref) return std::unexpected(ref.error());
      return target_of(*ref);
    };
    // The marker must be the very start of the script. The rest of the text is not read or run.
    if (script->starts_with("/* isDisplayed */")) {
      auto selector = element_arg();
      if (!selector) return std::unexpected(selector.error());
      auto info = info_of(*selector);
      if (!info) return std::unexpected(info.error());
      return has(*info, "showing");
    }
    if (script->starts_with("/* getAttribute */")) {
      auto selector = element_arg();
      if (!selector) return std::unexpected(selector.error());
      // The second argument is the attribute's name. It is checked before the service is asked for
      // the element's info.
      if (args.size() < 2 || !args[1].is_string()) return std::unexpected(invalid(kMissingField + std::string("args")));
      auto info = info_of(*selector);
      if (!info) return std::unexpected(info.error());
      // False asks for the attribute form, so numbers and states come back as text, as on the
      // attribute route.
      std::optional<json> value = field_of(service_, selector->selector, *info, args[1].get<std::string>(), false);
      return value ? *value : json(nullptr);
    }
    return std::unexpected(WireError{ErrorCode::UnsupportedOperation, kUnsupportedAction + std::string("script")});
  }

  Value perform_actions();
  // Held modifiers are a record in the session and not keys pressed in the application, so
  // releasing them means emptying the record; nothing is sent.
  Value release_actions() {
    session_.set_held_modifiers(HeldModifiers());
    return json(nullptr);
  }

 private:
  Session& session_;
  JabServiceInterface& service_;
  const std::vector<std::string>& params_;
  const json& body_;
};

// A pointer's state through an action sequence, and the click it is putting together: presses
// and releases at one place without a move between make one click of several counts (a double
// click), as the service's Click sends it.
struct PointerState {
  std::optional<std::string> element_ref;  // the move's origin element
  std::int32_t x = 0, y = 0;               // offset from the element's centre, or the screen point
  // Set by a press and cleared by a release; a release without a press before it is ignored.
  bool down = false;
  std::int32_t button = 0;
  // Finished press and release pairs that have not been sent yet. `flush_click` sends them as one
  // click and sets this back to 0.
  std::uint32_t pending_clicks = 0;
};

// Plays the sources tick by tick: tick n performs the n-th action of each source that has one, in
// the order the sources are listed. Pointer clicks are gathered, not sent at once, and flushed
// before an ordinary key, a move, a pause, a press of a different button, and at the end, which
// keeps them in order with these.
Value SessionCommands::perform_actions() {
  if (!body_.is_object() || !body_.contains("actions") || !body_["actions"].is_array()) {
    return std::unexpected(invalid(kMissingField + std::string("actions")));
  }
  const json& sources = body_["actions"];
  std::size_t ticks = 0;
  // The outer shape of each source is checked before anything is performed. Single actions are
  // checked when their tick comes, so a faulty one later on stops a sequence that has already
  // partly run.
  for (const json& source : sources) {
    if (!source.is_object() || !source.contains("type") || !source["type"].is_string() || !source.contains("actions") ||
        !source["actions"].is_array()) {
      return std::unexpected(invalid(kFieldType + std::string("actions")));
    }
    // The longest source sets the number of ticks: lists of 2 and 5 actions make 5 ticks, and the
    // shorter source is idle in the last three.
    ticks = std::max(ticks, source["actions"].size());
  }
  // A working copy that starts from what earlier sequences left held. It goes back to the session
  // at the very end, so a sequence that fails changes nothing there.
  HeldModifiers held = session_.held_modifiers();
  PointerState pointer;
  auto flush_click = [&]() -> std::expected<void, WireError> {
    // With nothing pending this does nothing, so it can be called wherever a click might have to
    // go out first.
    if (pointer.pending_clicks == 0) return {};
    jab::ClickRequest request;
    std::optional<Target> target;
    if (pointer.element_ref) {
      // The selector is written now and not at the move, since the element may have changed in
      // between.
      auto resolved = target_of(*pointer.element_ref);
      if (!resolved) return std::unexpected(resolved.error());
      target = std::move(*resolved);
      auto info = info_of(*target);
      if (!info) return std::unexpected(info.error());
      // Actions count from the element's centre and the request from its corner: at a width of
      // 100, an x of -10 becomes 50 - 10 = 40. Integer division puts the centre of an odd width
      // half a pixel low.
      request.mutable_offset()->set_x(info->width() / 2 + pointer.x);
      request.mutable_offset()->set_y(info->height() / 2 + pointer.y);
    } else {
      request.mutable_screen_point()->set_x(pointer.x);
      request.mutable_screen_point()->set_y(pointer.y);
    }
    // WebDriver numbers the buttons 0 left, 1 middle and 2 right. Another number is sent as the
    // left button.
    request.set_button(pointer.button == 2   ? jab::BUTTON_RIGHT
                       : pointer.button == 1 ? jab::BUTTON_MIDDLE
                                             : jab::BUTTON_LEFT);
    // More than three pairs at one place are sent as a triple click.
    request.set_click_count(std::min<std::uint32_t>(pointer.pending_clicks, 3));
    for (const std::string& name : held.names()) request.add_modifiers(name);
    pointer.pending_clicks = 0;
    jab::Empty empty;
    // A null selector means a click at a screen point, with no locator in the request. With one,
    // the locator is overwritten at each attempt, so the same request serves a retry.
    auto click = [&](const std::string* selector) {
      if (selector != nullptr) *request.mutable_locator() = locator_for(*selector, implicit_ms());
      return service_.Click(request, &empty);
    };
    std::expected<void, WireError> done;
    // Only a click on an element has a selector to renew, so a click at a screen point calls the
    // service directly, once.
    if (target) {
      done = call_on(*target, CommandKind::Act, [&](const std::string& selector) { return click(&selector); });
    } else if (grpc::Status status = click(nullptr); !status.ok()) {
      done = std::unexpected(error_from_status(status, CommandKind::Act));
    }
    if (!done && done.error().code == ErrorCode::InvalidArgument) {
      // The point the actions chose lies outside the window (or its element).
      return std::unexpected(WireError{ErrorCode::MoveTargetOutOfBounds, done.error().message});
    }
    return done;
  };
  for (std::size_t tick = 0; tick < ticks; ++tick) {
    // The longest pause among the sources of this tick; it is slept once, after the other actions
    // of the tick. Pauses of 100 and 250 wait 250 ms.
    std::uint64_t pause_ms = 0;
    for (const json& source : sources) {
      const json& actions = source["actions"];
      if (tick >= actions.size()) continue;
      const json& action = actions[tick];
      const std::string source_type = source["type"].get<std::string>();
      if (!action.is_object() || !action.contains("type") || !action["type"].is_string()) {
        return std::unexpected(invalid(kFieldType + std::string("type")));
      }
      const std::string type = action["type"].get<std::string>();
      if (type == "pause") {
        if (action.contains("duration")) {
          auto duration = timeout_value(action["duration"], "duration");
          if (!duration) return std::unexpected(duration.error());
          // A longer duration is shortened to the limit and not refused, so one action cannot hold
          // the request for longer than that.
          pause_ms = std::max(pause_ms, std::min(*duration, kMaxPauseMs));
        }
        continue;
      }
      if (source_type == "key" && (type == "keyDown" || type == "keyUp")) {
        auto value = string_field(action, "value");
        if (!value) return std::unexpected(value.error());
        std::optional<std::vector<char32_t>> points = code_points(*value);
        // The value must be exactly one code point, counted after decoding, so a key outside the
        // basic plane also counts as one.
        if (!points || points->size() != 1) return std::unexpected(invalid(kFieldType + std::string("value")));
        // A modifier is just noted. It takes effect through the chord of a later key or the
        // modifier names of a click.
        if (std::optional<Modifier> modifier = modifier_of(points->front())) {
          held.set(*modifier, type == "keyDown");
          continue;
        }
        // The press has already sent the complete keystroke, so the release of an ordinary key has
        // nothing left to do.
        if (type == "keyUp") continue;
        // A click made before this key must reach the application first, as it may move the focus
        // the key depends on.
        auto flushed = flush_click();
        if (!flushed) return std::unexpected(flushed.error());
        auto chord = chord_for_key(points->front(), held);
        if (!chord) return std::unexpected(chord.error());
        // No locator is set: unlike `send_keys`, the key is not aimed at an element, and there is
        // no selector to renew.
        jab::KeysRequest request;
        request.add_keys(*chord);
        jab::Empty empty;
        grpc::Status status = service_.PressKeys(request, &empty);
        if (!status.ok()) return std::unexpected(error_from_status(status, CommandKind::Act));
        continue;
      }
      if (source_type == "pointer" && type == "pointerMove") {
        // A move ends the click being gathered, so press and release, move, press and release are
        // two single clicks and not a double click.
        auto flushed = flush_click();
        if (!flushed) return std::unexpected(flushed.error());
        const std::int32_t x = action.value("x", 0);
        const std::int32_t y = action.value("y", 0);
        // A move without an origin counts from the viewport, as WebDriver lays down. The x and y
        // are then sent as a screen point.
        const json origin = action.value("origin", json("viewport"));
        if (origin.is_object()) {
          auto ref = element_of(origin);
          if (!ref) return std::unexpected(ref.error());
          // Resolved just to report a missing element at the move itself. The selector is dropped,
          // and `flush_click` writes a new one.
          if (auto resolved = target_of(*ref); !resolved) return std::unexpected(resolved.error());
          pointer.element_ref = *ref;
          pointer.x = x;
          pointer.y = y;
        } else if (origin == "pointer") {
          // Adds to the current position and keeps its base: after a move to an element this is
          // still an offset from that element's centre.
          pointer.x += x;
          pointer.y += y;
        } else if (origin == "viewport") {
          pointer.element_ref.reset();
          pointer.x = x;
          pointer.y = y;
        } else {
          return std::unexpected(invalid(kFieldType + std::string("origin")));
        }
        continue;
      }
      if (source_type == "pointer" && (type == "pointerDown" || type == "pointerUp")) {
        const std::int32_t button = action.value("button", 0);
        if (type == "pointerDown") {
          // Pairs of different buttons cannot share one click request, so those of the old button
          // go out before the button changes.
          if (pointer.pending_clicks > 0 && button != pointer.button) {
            auto flushed = flush_click();
            if (!flushed) return std::unexpected(flushed.error());
          }
          pointer.down = true;
          pointer.button = button;
        } else if (pointer.down) {
          pointer.down = false;
          // Counted at the release. Two pairs without a flush between them make a count of 2, a
          // double click.
          ++pointer.pending_clicks;
        }
        continue;
      }
      // Covers unknown source types and actions that do not belong to their source. The actions
      // before it have already been performed or gathered.
      return std::unexpected(WireError{ErrorCode::UnsupportedOperation, kUnsupportedAction + source_type + " " + type});
    }
    if (pause_ms > 0) {
      // The click has to reach the application before the pause, or the time would pass without
      // its effect.
      auto flushed = flush_click();
      if (!flushed) return std::unexpected(flushed.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
  }
  // A sequence usually ends with a release, so its last click is still pending here.
  auto flushed = flush_click();
  if (!flushed) return std::unexpected(flushed.error());
  session_.set_held_modifiers(held);
  return json(nullptr);
}

using SessionHandler = std::function<Value(SessionCommands&)>;

struct Route {
  std::string_view method;
  std::vector<std::string_view> pattern;  // after /session/{id}; "{}" captures a segment
  // Empty for the two searches from an element, which `handle` runs itself because both the choice
  // of list and the scope come from the path.
  SessionHandler handler;
};

// Built on first use and not changed afterwards, so requests can share it. `handle` takes the
// first entry whose pattern and method both fit.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {"GET", {"timeouts"}, [](SessionCommands& c) { return c.get_timeouts(); }},
      {"POST", {"timeouts"}, [](SessionCommands& c) { return c.set_timeouts(); }},
      {"GET", {"title"}, [](SessionCommands& c) { return c.title(); }},
      {"GET", {"window"}, [](SessionCommands& c) { return c.window_handle(); }},
      {"POST", {"window"}, [](SessionCommands& c) { return c.switch_to_window(); }},
      {"DELETE", {"window"}, [](SessionCommands& c) { return c.close_window(); }},
      {"GET", {"window", "handles"}, [](SessionCommands& c) { return c.window_handles(); }},
      {"GET", {"window", "rect"}, [](SessionCommands& c) { return c.window_rect(); }},
      {"POST",
       {"window", "rect"},
       [](SessionCommands&) -> Value {
         return std::unexpected(WireError{ErrorCode::UnsupportedOperation, kSetWindowRect});
       }},
      {"POST", {"element"}, [](SessionCommands& c) { return c.find(false, std::nullopt); }},
      {"POST", {"elements"}, [](SessionCommands& c) { return c.find(true, std::nullopt); }},
      {"GET", {"element", "active"}, [](SessionCommands& c) { return c.active_element(); }},
      {"POST", {"element", "{}", "element"}, nullptr},
      {"POST", {"element", "{}", "elements"}, nullptr},
      {"GET",
       {"element", "{}", "selected"},
       [](SessionCommands& c) {
         return c.state_flag({"selected", "checked"});
       }},
      {"GET", {"element", "{}", "enabled"}, [](SessionCommands& c) { return c.state_flag({"enabled"}); }},
      {"GET", {"element", "{}", "displayed"}, [](SessionCommands& c) { return c.state_flag({"showing"}); }},
      {"GET", {"element", "{}", "attribute", "{}"}, [](SessionCommands& c) { return c.field(false); }},
      {"GET", {"element", "{}", "property", "{}"}, [](SessionCommands& c) { return c.field(true); }},
      {"GET",
       {"element", "{}", "css", "{}"},
       [](SessionCommands&) -> Value {
         return std::unexpected(WireError{ErrorCode::UnsupportedOperation, kUnsupportedAction + std::string("css")});
       }},
      {"GET", {"element", "{}", "text"}, [](SessionCommands& c) { return c.text(); }},
      {"GET", {"element", "{}", "name"}, [](SessionCommands& c) { return c.tag_name(); }},
      {"GET", {"element", "{}", "computedrole"}, [](SessionCommands& c) { return c.tag_name(); }},
      {"GET",
       {"element", "{}", "computedlabel"},
       [](SessionCommands& c) {
         return c.read_element([](auto&, const jab::ElementInfo& info) -> Value { return info.name(); });
       }},
      {"GET", {"element", "{}", "rect"}, [](SessionCommands& c) { return c.rect(); }},
      {"POST", {"element", "{}", "click"}, [](SessionCommands& c) { return c.click(); }},
      {"POST", {"element", "{}", "clear"}, [](SessionCommands& c) { return c.clear(); }},
      {"POST", {"element", "{}", "value"}, [](SessionCommands& c) { return c.send_keys(); }},
      {"GET", {"element", "{}", "screenshot"}, [](SessionCommands& c) { return c.screenshot(true); }},
      {"GET", {"screenshot"}, [](SessionCommands& c) { return c.screenshot(false); }},
      {"GET", {"source"}, [](SessionCommands& c) { return c.source(); }},
      {"POST", {"actions"}, [](SessionCommands& c) { return c.perform_actions(); }},
      {"DELETE", {"actions"}, [](SessionCommands& c) { return c.release_actions(); }},
      {"POST", {"execute", "sync"}, [](SessionCommands& c) { return c.execute_script(); }},
  };
  return table;
}

Reply value_reply(json value) { return Reply{200, json{{"value", std::move(value)}}}; }

Reply reply_of(Value value) {
  if (!value) return error_reply(value.error());
  return value_reply(std::move(*value));
}

// Looks for the agent jar in the program's own directory, so the working directory does not
// matter: "/opt/x/server" gives "/opt/x/corvane-bridge-agent.jar".
std::string agent_beside_program() {
  char path[4096];
  // `readlink` writes no terminator, so the string below is made from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // If the link cannot be read, the bare file name is left, which is relative to the working
  // directory.
  if (length <= 0) return "corvane-bridge-agent.jar";
  std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1) + "corvane-bridge-agent.jar";
}

// Starts `command` with the bridge agent enabled as users enable it (JAVA_TOOL_OPTIONS).
std::expected<std::unique_ptr<StartedApplication>, WireError> start_application(const json& app,
                                                                                const std::string& agent_jar) {
  // The command must be a list with at least one part, because `argv[0]` is used below without a
  // further check.
  if (!app.is_object() || !app.contains("command") || !app["command"].is_array() || app["command"].empty()) {
    return std::unexpected(invalid(kMissingField + std::string("corvane:options.app.command")));
  }
  std::vector<std::string> argv_text;
  for (const json& part : app["command"]) {
    if (!part.is_string()) return std::unexpected(invalid(kFieldType + std::string("corvane:options.app.command")));
    // Each part is one argument as it stands. No shell is involved, so spaces and quotes have no
    // special meaning.
    argv_text.push_back(part.get<std::string>());
  }
  std::vector<std::string> env_text;
  std::string tool_options = "-javaagent:" + agent_jar;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("JAVA_TOOL_OPTIONS=")) {
      // Options already set by the user are kept, after the agent's. 18 is the length of
      // "JAVA_TOOL_OPTIONS=".
      tool_options += " " + std::string(text.substr(18));
      // The inherited entry is not copied, so the child gets this variable from the line after the
      // loop and not twice.
      continue;
    }
    env_text.emplace_back(text);
  }
  env_text.push_back("JAVA_TOOL_OPTIONS=" + tool_options);
  // These hold pointers into the strings of `argv_text` and `env_text`. Both vectors must be
  // complete before this and stay unchanged until the spawn, as growing one could move its
  // strings.
  std::vector<char*> argv, envp;
  for (std::string& part : argv_text) argv.push_back(part.data());
  argv.push_back(nullptr);
  for (std::string& part : env_text) envp.push_back(part.data());
  envp.push_back(nullptr);
  // The application reads nothing of the server's: its standard input is empty.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // The p form searches PATH for a command without a slash. Failure is the returned error number,
  // which is why errno is not looked at.
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::unexpected(WireError{ErrorCode::SessionNotCreated, kAppStartFailed + argv_text[0]});
  return std::make_unique<StartedApplication>(pid);
}

// Names without a colon must be on this list. Extension capabilities carry a prefix and a colon
// and are not checked against it.
bool standard_capability(const std::string& name) {
  static const char* const kStandard[] = {"browserName",
                                          "browserVersion",
                                          "platformName",
                                          "acceptInsecureCerts",
                                          "pageLoadStrategy",
                                          "proxy",
                                          "timeouts",
                                          "unhandledPromptBehavior",
                                          "strictFileInteractability",
                                          "setWindowRect",
                                          "webSocketUrl"};
  for (const char* standard : kStandard) {
    if (name == standard) return true;
  }
  return false;
}

}  // namespace

Reply error_reply(const WireError& error) {
  // The stack trace stays empty, but the field is there because WebDriver requires it in each
  // error.
  return Reply{http_status(error.code),
               json{{"value", {{"error", error_name(error.code)}, {"message", error.message}, {"stacktrace", ""}}}}};
}

// `sessions_` reads its limit from the member `options_`, as the parameter has been moved from by
// then. This relies on `options_` being declared before `sessions_`.
Commands::Commands(JabServiceInterface& service, CommandOptions options)
    : service_(service), options_(std::move(options)), sessions_(options_.max_sessions) {}

Commands::~Commands() = default;

namespace {

// The merged capabilities the session is made with: alwaysMatch with the first firstMatch entry
// that fits this server.
std::expected<json, WireError> matched_capabilities(const json& body) {
  if (!body.is_object() || !body.contains("capabilities") || !body["capabilities"].is_object()) {
    return std::unexpected(invalid(kMissingField + std::string("capabilities")));
  }
  const json& capabilities = body["capabilities"];
  const json always = capabilities.value("alwaysMatch", json::object());
  // Without firstMatch a single empty entry stands in, so alwaysMatch alone goes through the same
  // loop. An empty array is treated likewise below.
  json first = capabilities.value("firstMatch", json::array({json::object()}));
  if (!always.is_object() || !first.is_array())
    return std::unexpected(invalid(kFieldType + std::string("capabilities")));
  if (first.empty()) first.push_back(json::object());
  std::string mismatch;
  for (const json& entry : first) {
    if (!entry.is_object()) return std::unexpected(invalid(kFieldType + std::string("firstMatch")));
    json merged = always;
    for (const auto& [key, value] : entry.items()) merged[key] = value;
    for (const auto& [key, value] : merged.items()) {
      // An unknown standard name makes the whole request invalid. It is not a mismatch, so later
      // entries are not tried.
      if (key.find(':') == std::string::npos && !standard_capability(key)) {
        return std::unexpected(invalid(kUnknownCapability + key));
      }
    }
    // Null means that the client does not care, the same as leaving the name out.
    if (merged.contains("browserName") && !merged["browserName"].is_null() && merged["browserName"] != "corvane") {
      // Remembers the latest reason, so when no entry fits, the error names the mismatch of the
      // last one.
      mismatch = "browserName " + text_of(merged["browserName"]);
      continue;
    }
    if (merged.contains("platformName") && !merged["platformName"].is_null() && merged["platformName"] != "linux" &&
        merged["platformName"] != "any") {
      mismatch = "platformName " + text_of(merged["platformName"]);
      continue;
    }
    return merged;
  }
  // The list has at least one entry, and each has failed to match by now, so `mismatch` is filled.
  return std::unexpected(WireError{ErrorCode::SessionNotCreated, kCapabilityMismatch + mismatch});
}

// Handles are kept and not titles, because another instance of the application can show the same
// title.
std::set<std::uint64_t> listed_windows(JabServiceInterface& service) {
  std::set<std::uint64_t> listed;
  jab::ListJavaWindowsResponse response;
  if (service.ListJavaWindows(jab::Empty(), &response).ok()) {
    for (const jab::WindowInfo& window : response.windows()) listed.insert(window.hwnd());
  }
  return listed;
}

// Selects the window the options name in the session's service. With `listed_before` (the windows
// there were before the session started its application) only a window that was not among them
// counts, so that the session attaches to its own application's window and not to a twin's.
std::expected<jab::WindowInfo, WireError> attach_window(Session& session, const json& options,
                                                        const std::optional<std::set<std::uint64_t>>& listed_before) {
  JabServiceInterface& service = session.service();
  jab::WindowInfo window;
  auto wait_ms = options.value("windowTimeout", json(kDefaultWindowWaitMs));
  // The timeout is checked even when a handle is given and no waiting follows, so a wrong value is
  // reported either way.
  auto timeout = timeout_value(wait_ms, "windowTimeout");
  if (!timeout) return std::unexpected(timeout.error());
  // A handle takes precedence over the title options. It may be text, as this server answers it,
  // or an unsigned number: "66" and 66 are the same window.
  if (options.contains("handle")) {
    const json& handle = options["handle"];
    std::optional<std::uint64_t> hwnd = handle.is_string() ? parse_window_handle(handle.get<std::string>())
                                        : handle.is_number_unsigned()
                                            ? std::optional<std::uint64_t>(handle.get<std::uint64_t>())
                                            : std::nullopt;
    if (!hwnd) return std::unexpected(invalid(kFieldType + std::string("corvane:options.handle")));
    window.set_hwnd(*hwnd);
  } else {
    jab::WindowLocator locator;
    // With several title options the order is title, titleContains, titlePattern. The last is
    // taken without a test because `handle` has already made sure that one of them is there;
    // indexing a const object with a missing key would be undefined.
    const char* field = options.contains("title")           ? "title"
                        : options.contains("titleContains") ? "titleContains"
                                                            : "titlePattern";
    if (!options[field].is_string()) return std::unexpected(invalid(kFieldType + std::string(field)));
    locator.set_title(options[field].get<std::string>());
    // The view compares characters, where comparing the pointers would depend on how literals are
    // stored.
    locator.set_match(std::string_view(field) == "title"           ? jab::EXACT
                      : std::string_view(field) == "titleContains" ? jab::CONTAINS
                                                                   : jab::REGEX);
    locator.set_ignore_case(options.value("ignoreCase", false));
    locator.set_timeout_ms(*timeout);
    // Without a started application a window that is already open is welcome, and the service does
    // the waiting.
    if (!listed_before) {
      grpc::Status status = service.WaitForWindow(locator, &window);
      if (!status.ok()) return std::unexpected(WireError{ErrorCode::SessionNotCreated, status.error_message()});
    } else {
      // Prepared once before the wait, so an unusable pattern is reported at once.
      auto match = WindowTitleMatch::from_request(locator);
      if (!match) return std::unexpected(error_from_status(match.error(), CommandKind::Window));
      bool found = false;
      const WindowWaitEnd end = wait_on_windows(
          session.state(), Clock::now() + std::chrono::milliseconds(*timeout), kNewWindowLookInterval, [&] {
            jab::ListJavaWindowsResponse listed;
            // A failed listing counts as "not yet", and the wait goes on until the deadline.
            if (!service.ListJavaWindows(jab::Empty(), &listed).ok()) return false;
            for (const jab::WindowInfo& candidate : listed.windows()) {
              // A window that was there before is passed over even if its title fits.
              if (listed_before->contains(candidate.hwnd()) || !match->matches(candidate.title())) continue;
              // Copied, because the response it comes from ends with this look.
              window = candidate;
              found = true;
              return true;
            }
            return false;
          });
      if (end != WindowWaitEnd::Done || !found) {
        return std::unexpected(WireError{ErrorCode::SessionNotCreated, kNoNewWindow + match->description()});
      }
    }
  }
  jab::Empty empty;
  // The three ways of choosing meet here. For a given handle this is the first time the service
  // sees it, so a window that cannot be selected fails session creation at this point.
  grpc::Status status = service.SelectWindow(window, &empty);
  if (!status.ok()) return std::unexpected(WireError{ErrorCode::SessionNotCreated, status.error_message()});
  return window;
}

}  // namespace

// The one entry for requests. Path and method are judged apart: a path that fits no route is an
// unknown command, and a known path with another method is an unknown method.
Reply Commands::handle(std::string_view method, std::string_view path, std::string_view body_text) {
  const std::vector<std::string> segments = segments_of(path);
  // Stays an empty object when nothing was posted, so commands that look for fields find none and
  // report them as missing.
  json body = json::object();
  if (method == "POST" && !body_text.empty()) {
    // The false turns off exceptions; a syntax error comes back as a discarded value, tested next.
    body = json::parse(body_text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      // Quotes no more than the first 200 bytes, so a large body does not come back in the error.
      return error_reply(invalid(kBodyNotJson + std::string(body_text.substr(0, 200))));
    }
  }
  auto unknown = [&] { return error_reply(WireError{ErrorCode::UnknownCommand, kUnknownCommand + std::string(path)}); };
  auto wrong_method = [&] {
    return error_reply(WireError{ErrorCode::UnknownMethod, kUnknownMethod + std::string(method)});
  };

  if (segments.size() == 1 && segments[0] == "status") {
    if (method != "GET") return wrong_method();
    const bool ready = sessions_.ready();
    return value_reply(json{{"ready", ready}, {"message", ready ? kReadyText : kNotReadyText}});
  }
  if (segments.empty() || segments[0] != "session") return unknown();

  if (segments.size() == 1) {
    if (method != "POST") return wrong_method();
    auto capabilities = matched_capabilities(body);
    if (!capabilities) return error_reply(capabilities.error());
    const json options = capabilities->value("corvane:options", json::object());
    if (!options.is_object()) return error_reply(invalid(kFieldType + std::string("corvane:options")));
    // Checked before a slot is reserved or an application started. `attach_window` relies on one
    // of these being present.
    if (!options.contains("handle") && !options.contains("title") && !options.contains("titleContains") &&
        !options.contains("titlePattern")) {
      return error_reply(WireError{ErrorCode::SessionNotCreated, kNoWindowCapability});
    }
    Timeouts timeouts;
    if (capabilities->contains("timeouts")) {
      auto set = SessionCommands::apply_timeouts((*capabilities)["timeouts"], timeouts);
      if (!set) return error_reply(set.error());
      timeouts = *set;
    }
    // The slot is taken before the slow steps, so that sessions being created at the same time
    // count towards the limit. Each error return from here to `insert` must cancel the
    // reservation, or the slot would stay taken.
    if (!sessions_.reserve()) {
      return error_reply(
          WireError{ErrorCode::SessionNotCreated, kTooManySessions + std::to_string(sessions_.max_sessions())});
    }
    // An empty result means that this service offers no sessions.
    std::optional<SessionService> opened = service_.open_session();
    if (!opened) {
      sessions_.cancel_reservation();
      return error_reply(WireError{ErrorCode::SessionNotCreated, kNoSessionsHere});
    }
    auto session = std::make_shared<Session>(SessionTable::new_id(), std::move(*opened));
    session->set_timeouts(timeouts);
    std::optional<std::set<std::uint64_t>> listed_before;
    if (options.contains("app")) {
      // Must come before the start: a window that opened in between would count as old, and the
      // session would wait for it in vain.
      listed_before = listed_windows(session->service());
      // A configured jar wins; an empty setting means the one beside the program.
      auto started =
          start_application(options["app"], options_.agent_jar.empty() ? agent_beside_program() : options_.agent_jar);
      if (!started) {
        sessions_.cancel_reservation();
        return error_reply(started.error());
      }
      // Handed over before the window is looked for, so the session owns the application even if
      // attaching fails and the session is dropped.
      session->adopt_application(std::move(*started));
    }
    auto window = attach_window(*session, options, listed_before);
    if (!window) {
      sessions_.cancel_reservation();
      return error_reply(window.error());
    }
    // Starts from what the client asked for, then overwrites the standard names with what holds
    // here, so a null or "any" becomes a definite answer.
    json answered = *capabilities;
    answered["browserName"] = "corvane";
    answered["platformName"] = "linux";
    answered["acceptInsecureCerts"] = false;
    answered["pageLoadStrategy"] = "normal";
    answered["setWindowRect"] = false;
    answered["strictFileInteractability"] = false;
    answered["unhandledPromptBehavior"] = "dismiss and notify";
    // No BiDi here: a client that asked for its WebSocket gets none.
    answered.erase("webSocketUrl");
    answered["timeouts"] = json{{"implicit", timeouts.implicit_ms},
                                {"pageLoad", timeouts.page_load_ms},
                                {"script", timeouts.script_ms ? json(*timeouts.script_ms) : json(nullptr)}};
    json answered_options = options;
    // Tells the client which window was chosen, also when it asked by title.
    answered_options["handle"] = window_handle_text(window->hwnd());
    answered["corvane:options"] = answered_options;
    // Copied first, because the session is moved away on the next line and the reply still needs
    // the id.
    const std::string id = session->id();
    // Done last, so another request cannot find the session before its window is selected.
    sessions_.insert(std::move(session));
    return value_reply(json{{"sessionId", id}, {"capabilities", answered}});
  }

  // The shared pointer keeps the session alive through this command even if another request
  // deletes it meanwhile.
  std::shared_ptr<Session> session = sessions_.find(segments[1]);
  if (!session) return error_reply(WireError{ErrorCode::InvalidSessionId, kInvalidSessionId + segments[1]});
  if (segments.size() == 2) {
    if (method != "DELETE") return wrong_method();
    sessions_.remove(segments[1]);
    return value_reply(json(nullptr));
  }

  // Drops "session" and the id; the route patterns begin after them.
  const std::vector<std::string> rest(segments.begin() + 2, segments.end());
  // Set once a path fits, whatever its method, which decides between the two errors at the end.
  bool path_known = false;
  for (const Route& route : routes()) {
    if (route.pattern.size() != rest.size()) continue;
    std::vector<std::string> params;
    bool fits = true;
    // Compares segment by segment and collects the captured ones in path order, which is the order
    // the commands index them in.
    for (std::size_t i = 0; i < rest.size() && fits; ++i) {
      if (route.pattern[i] == "{}") {
        params.push_back(rest[i]);
      } else {
        fits = route.pattern[i] == rest[i];
      }
    }
    // "element/active" is a route of its own, not an element called "active".
    if (!fits || (rest.size() == 2 && rest[1] == "active" && route.pattern[1] == "{}")) continue;
    path_known = true;
    // The same path can be listed again for another method, as "timeouts" is for GET and POST, so
    // the search goes on.
    if (route.method != method) continue;
    // Refers to `params` of this round and to `body`, so it has to be used up before the round
    // ends, as both returns below do.
    SessionCommands commands(*session, params, body);
    if (!route.handler) {
      // From an element: its reference is the first parameter.
      return reply_of(commands.find(rest[2] == "elements", params.at(0)));
    }
    return reply_of(route.handler(commands));
  }
  return path_known ? wrong_method() : unknown();
}

}  // namespace corvane::webdriver
