/*
 * Asks the server about selectors for two commands, and builds the caret and shell-word texts that
 * other client code can share. Each command fills a protobuf request from its parsed options,
 * sends it through the session's call and hands the result to reply, with a formatter that chooses
 * JSON or plain text by session.json(). Option values live in fields bound to the parser, so
 * parsing has to come before run. caret_lines works apart from the commands: it lexes the selector
 * again on the client, to turn the token numbers in a parser message into columns.
 */
#include "client/selector_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/command.h"
#include "client/json_writer.h"
#include "client/terminal_text.h"
#include "proto/jab.grpc.pb.h"
#include "wrapper/selector/lexer.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

// The token span a..b that a parser message names, if it names one.
std::optional<std::pair<std::size_t, std::size_t>> named_span(std::string_view message) {
  // The loop runs on after a hit and emplace overwrites the earlier one, so the last span in the
  // message wins: "unexpected 'x at 1..2 y' at 4..5" gives 4 and 5.
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t at = message.find(" at "); at != std::string_view::npos; at = message.find(" at ", at + 1)) {
    std::string_view rest = message.substr(at + 4);
    std::size_t start = 0, end = 0;
    auto [first_end, first_error] = std::from_chars(rest.data(), rest.data() + rest.size(), start);
    // from_chars takes digits only, with no leading blank or sign, and a number too large for
    // size_t is an error. A failed candidate moves on to the next " at " instead of ending the
    // search.
    if (first_error != std::errc() || first_end == rest.data()) continue;
    rest.remove_prefix(static_cast<std::size_t>(first_end - rest.data()));
    if (!rest.starts_with("..")) continue;
    rest.remove_prefix(2);
    auto [second_end, second_error] = std::from_chars(rest.data(), rest.data() + rest.size(), end);
    if (second_error != std::errc() || second_end == rest.data()) continue;
    rest.remove_prefix(static_cast<std::size_t>(second_end - rest.data()));
    // The second number must end the message or be followed by a space, so "4..5)" is passed over.
    if (!rest.empty() && rest.front() != ' ') continue;
    found.emplace(start, end);
  }
  return found;
}

// Measures the text after escaping, because caret_lines prints the selector through printable;
// measuring the raw text would shift the carets wherever an escape is wider than its character.
std::size_t width_of(std::string_view text) { return display_width(printable(text)); }

// What pick says of a target that lies inside the element it answers (the
// nearest one the snapshot holds): a table's cell by row and column, with
// the command that reads it; anything else by its child path.
std::string inner_target_text(const jab::InnerTarget& inner, const std::vector<std::string>& selectors) {
  const jab::ElementInfo& element = inner.element();
  const std::string what = printable(element.role()) + " " + printable(quoted_form(element.name()));
  if (inner.table_cell()) {
    std::string text =
        "cell row " + std::to_string(inner.row()) + ", column " + std::to_string(inner.column()) + " (" + what + ")";
    // Only the first suggested selector goes into the hint. With no selector at all the hint is
    // left out and the cell's position stands alone.
    if (!selectors.empty()) text += ": read it with corvane table " + printable(shell_word(selectors.front()));
    return text + "\n";
  }
  std::string path;
  // Joins the child indexes with slashes: 0, 2 and 1 become 0/2/1.
  for (std::int32_t index : inner.index_path()) path += (path.empty() ? "" : "/") + std::to_string(index);
  return "inside it, at child path " + path + ": " + what + " at " + std::to_string(element.x()) + "," +
         std::to_string(element.y()) + " " + std::to_string(element.width()) + "x" + std::to_string(element.height()) +
         " (not in the snapshot)\n";
}

}  // namespace

std::string caret_lines(std::string_view selector, std::string_view message) {
  const selector::TokenOffsets offsets = selector::token_offsets(selector);
  std::size_t from = 0, to = 0;  // byte offsets of the part to mark
  if (message.starts_with("Lexing error: ")) {
    // The server's complaint is checked against the client's own lexer: if that one reads the
    // whole selector, there is no stopping place to mark and no caret is shown.
    if (offsets.complete) return "";
    from = offsets.stop;
    to = from + 1;
  } else if (message.starts_with("Parse error: ")) {
    auto span = named_span(message);
    if (!span || !offsets.complete) return "";
    auto offset_of = [&](std::size_t token) {
      // A token number past the last token stands for the end of the text, so a span beyond the
      // final token still has a place.
      return token < offsets.starts.size() ? offsets.starts[token] : selector.size();
    };
    from = offset_of(span->first);
    // An empty span a..a is widened to one token. For label[name=x] with token starts 0, 5, 6, 10,
    // 11 and 12, the span 4..5 gives bytes 11 to 12, so one caret stands below the x after an
    // indent of 11 columns.
    to = offset_of(std::max(span->second, span->first + 1));
  } else {
    return "";
  }
  // Both ends are held within the text and the end never falls below the start; otherwise substr
  // could throw and the unsigned length could wrap around.
  from = std::min(from, selector.size());
  to = std::min(std::max(to, from), selector.size());
  // Trailing whitespace inside the span is not worth a caret.
  while (to > from + 1 && (selector[to - 1] == ' ' || selector[to - 1] == '\t')) --to;
  const std::size_t indent = width_of(selector.substr(0, from));
  // At the end of the text the marked part is empty and has width 0; the minimum of 1 still puts a
  // caret just after the last character.
  const std::size_t carets = std::max<std::size_t>(1, width_of(selector.substr(from, to - from)));
  return "  " + printable(selector) + "\n  " + std::string(indent, ' ') + std::string(carets, '^') + "\n";
}

std::string shell_word(std::string_view text) {
  // Empty text does not count as plain, since an unquoted empty word would vanish from the command
  // line; it leaves through the last return as ''.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("_-.,/:=+@%").find(ch) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  // A selector such as label[name='OK'] stays readable inside double quotes. The characters tested
  // for can keep a special meaning there, so text with one of them takes the single-quoted form
  // below.
  if (text.find('\'') != std::string_view::npos && text.find_first_of("\"$`\\!") == std::string_view::npos) {
    return "\"" + std::string(text) + "\"";
  }
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
  // escaped quote and opens the word again: it's $5 becomes 'it'\''s $5'.
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

namespace {

using Stub = CommandSession::Stub;

// Follows the nesting of the response: alternatives hold compounds, and compounds hold candidates.
// The arrays are opened and closed outside the loops, so a key without entries still appears, with
// an empty array. A new field has to go between the begin and end calls of its own object.
std::string explain_json(const jab::ExplainResponse& response) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("matches").value(static_cast<std::uint64_t>(response.matches()));
  writer.key("summary").value(response.summary());
  writer.key("nodes_visited").value(static_cast<std::uint64_t>(response.nodes_visited()));
  writer.key("nodes_in_snapshot").value(static_cast<std::uint64_t>(response.nodes_in_snapshot()));
  writer.key("elapsed_us").value(static_cast<std::uint64_t>(response.elapsed_us()));
  writer.key("explain_us").value(static_cast<std::uint64_t>(response.explain_us()));
  writer.key("alternatives").begin_array();
  for (const jab::ExplainAlternative& alternative : response.alternatives()) {
    writer.begin_object();
    writer.key("selector").value(alternative.selector());
    writer.key("matches").value(static_cast<std::uint64_t>(alternative.matches()));
    writer.key("breaks_at").value(alternative.breaks_at());
    writer.key("compounds").begin_array();
    for (const jab::ExplainCompound& compound : alternative.compounds()) {
      writer.begin_object();
      writer.key("index").value(compound.index());
      writer.key("compound").value(compound.compound());
      writer.key("combinator").value(compound.combinator());
      writer.key("alone").value(static_cast<std::uint64_t>(compound.alone()));
      writer.key("with_combinators").value(static_cast<std::uint64_t>(compound.with_combinators()));
      writer.key("role_exists").value(compound.role_exists());
      writer.key("closest_roles")
          .value(std::vector<std::string>(compound.closest_roles().begin(), compound.closest_roles().end()));
      writer.key("candidates").begin_array();
      for (const jab::ExplainCandidate& candidate : compound.candidates()) {
        writer.begin_object();
        writer.key("role").value(candidate.role());
        writer.key("name").value(candidate.name());
        writer.key("differs").value(candidate.differs());
        writer.end_object();
      }
      writer.end_array();
      writer.end_object();
    }
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.text() + "\n";
}

class ExplainCommand final : public Command {
 public:
  explicit ExplainCommand(CLI::App& command) { command.add_option("SELECTOR", selector_, "Selector")->required(); }

  // Explain answers from the current snapshot, without waiting, so a miss
  // is its answer, not an error to explain.
  int run(CommandSession& session) override {
    jab::Locator request;
    request.set_selector(selector_);
    // The text form arrives ready-made in the response; only the JSON form is built here.
    return session.reply(
        session.call(&Stub::Explain, request),
        [&](const jab::ExplainResponse& response) { return session.json() ? explain_json(response) : response.text(); },
        SelectorHints{{selector_}, false, false});
  }

 private:
  std::string selector_;
};
const RegisteredCommand<ExplainCommand> kExplain(
    {"explain", "Explain what SELECTOR matches now, compound by compound, or why nothing", 250});

std::string pick_json(const jab::SuggestResponse& response) {
  const jab::ElementInfo& element = response.element();
  JsonWriter writer;
  writer.begin_object();
  writer.key("element").begin_object();
  writer.key("name").value(element.name());
  writer.key("role").value(element.role());
  writer.key("x").value(element.x());
  writer.key("y").value(element.y());
  writer.key("width").value(element.width());
  writer.key("height").value(element.height());
  writer.key("index_in_parent").value(element.index_in_parent());
  writer.key("depth").value(element.depth());
  writer.end_object();
  writer.key("selectors").value(std::vector<std::string>(response.selectors().begin(), response.selectors().end()));
  // The inner object is written only when the response has one, and row and column only for a
  // table cell, so a reader of the JSON must test for these keys.
  if (response.has_inner()) {
    const jab::InnerTarget& inner = response.inner();
    writer.key("inner").begin_object();
    writer.key("name").value(inner.element().name());
    writer.key("role").value(inner.element().role());
    writer.key("x").value(inner.element().x());
    writer.key("y").value(inner.element().y());
    writer.key("width").value(inner.element().width());
    writer.key("height").value(inner.element().height());
    writer.key("index_path").begin_array();
    for (std::int32_t index : inner.index_path()) writer.value(index);
    writer.end_array();
    writer.key("table_cell").value(inner.table_cell());
    if (inner.table_cell()) {
      writer.key("row").value(inner.row());
      writer.key("column").value(inner.column());
    }
    writer.end_object();
  }
  writer.end_object();
  return writer.text() + "\n";
}

// Puts the element first, then one selector per line in the response's order, then the inner
// target. An empty selector list gets a line saying so, so the output does not just stop after the
// element.
std::string pick_text(const jab::SuggestResponse& response) {
  const jab::ElementInfo& element = response.element();
  std::vector<std::string> selectors(response.selectors().begin(), response.selectors().end());
  std::string text = "element: " + printable(element.role()) + " " + printable(quoted_form(element.name())) + " at " +
                     std::to_string(element.x()) + "," + std::to_string(element.y()) + " " +
                     std::to_string(element.width()) + "x" + std::to_string(element.height()) + "\n";
  if (selectors.empty()) text += "no selector designates it alone\n";
  for (const std::string& selector : selectors) text += printable(selector) + "\n";
  if (response.has_inner()) text += inner_target_text(response.inner(), selectors);
  return text;
}

class PickCommand final : public Command {
 public:
  // Each excludes call covers one pair, and CLI11 applies it in both directions, so three calls
  // rule out every combination of two. None of the three is marked required, so giving none passes
  // the parser and is caught in run.
  explicit PickCommand(CLI::App& command) {
    at_option_ = command.add_option("--at", at_, "The screen point X Y")->expected(2);
    focused_option_ = command.add_flag("--focused", focused_, "The element with the keyboard focus");
    selector_option_ = command.add_option("SELECTOR", selector_, "Selector");
    at_option_->excludes(focused_option_);
    at_option_->excludes(selector_option_);
    focused_option_->excludes(selector_option_);
  }

  int run(CommandSession& session) override {
    jab::SuggestRequest request;
    // Stays without a selector for --at and --focused, where the user typed none that a hint could
    // refer to.
    SelectorHints hints;
    // count() tells whether the option was given at all, which the numbers cannot, as 0 0 is a
    // point too. expected(2) makes the parser demand both, so at_[0] and at_[1] exist here.
    if (at_option_->count() > 0) {
      request.mutable_point()->set_x(at_[0]);
      request.mutable_point()->set_y(at_[1]);
    } else if (focused_) {
      request.set_focused(true);
    } else if (selector_option_->count() > 0) {
      request.set_selector(selector_);
      hints.selectors.push_back(selector_);
    } else {
      return session.usage_error("pick needs --at X Y, --focused or a SELECTOR");
    }
    return session.reply(
        session.call(&Stub::SuggestSelectors, request),
        [&](const jab::SuggestResponse& response) {
          return session.json() ? pick_json(response) : pick_text(response);
        },
        hints);
  }

 private:
  // These pointers belong to the CLI::App, which must therefore still exist when run asks them for
  // their counts.
  CLI::Option* at_option_;
  CLI::Option* focused_option_;
  CLI::Option* selector_option_;
  std::vector<std::int32_t> at_;
  bool focused_ = false;
  std::string selector_;
};
const RegisteredCommand<PickCommand> kPick(
    {"pick",
     "Suggest selectors for the element at a screen point, with the keyboard focus, or that SELECTOR matches first",
     260});

}  // namespace
}  // namespace corvane::client
