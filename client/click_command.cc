// corvane click: a mouse click at the element SELECTOR matches (its centre,
// or --offset from its top-left corner) or at a screen point (--at), with a
// button, a count and modifiers.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/command.h"
#include "client/command_options.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;
using Point = std::pair<std::int32_t, std::int32_t>;

std::string point_text(const Point& point) { return std::to_string(point.first) + "," + std::to_string(point.second); }

// "X,Y" with two whole numbers (negative ones too: screens left of or above
// the primary one).
std::optional<Point> parse_point(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  Point point;
  const std::string_view x = text.substr(0, comma), y = text.substr(comma + 1);
  const auto [x_end, x_error] = std::from_chars(x.data(), x.data() + x.size(), point.first);
  const auto [y_end, y_error] = std::from_chars(y.data(), y.data() + y.size(), point.second);
  if (x.empty() || y.empty() || x_error != std::errc() || y_error != std::errc() || x_end != x.data() + x.size() ||
      y_end != y.data() + y.size()) {
    return std::nullopt;
  }
  return point;
}

class ClickCommand final : public Command {
 public:
  explicit ClickCommand(CLI::App& command) {
    selector_option_ = command.add_option("SELECTOR", selector_, "Selector");
    const CLI::Validator point_check(
        [](std::string& text) {
          return parse_point(text) ? std::string() : "expected X,Y (whole numbers), got " + text;
        },
        "X,Y");
    at_option_ = command.add_option("--at", at_, "The screen point X,Y")->check(point_check);
    offset_option_ = command.add_option("--offset", offset_, "Where in the element, from its top-left corner: X,Y")
                         ->check(point_check);
    command.add_option("--button", button_, "left, right or middle (default left)")
        ->check(CLI::IsMember({"left", "right", "middle"}));
    command.add_option("--count", count_, "1 a single click, 2 a double click, 3 a triple click")
        ->check(whole_number_up_to(std::numeric_limits<std::uint32_t>::max()));
    command.add_option("--modifiers", modifiers_, "Keys held during the click, e.g. Shift+Ctrl");
    wait_.add_to(command, WaitOptions::kOfferStrict);
    at_option_->excludes(selector_option_)->excludes(offset_option_);
  }

  int run(CommandSession& session) override {
    if (selector_option_->count() == 0 && at_option_->count() == 0) {
      return session.usage_error("click needs a SELECTOR or --at X,Y");
    }
    if (auto unused = wait_.given(); unused && at_option_->count() > 0) {
      return does_not_apply(session, *unused, "click --at", "a screen point is clicked at once, with no element");
    }
    std::optional<Point> at, offset;
    if (at_option_->count() > 0) at = parse_point(at_);
    if (offset_option_->count() > 0) offset = parse_point(offset_);

    jab::ClickRequest request;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string summary = "clicked ";
    if (at) {
      request.mutable_screen_point()->set_x(at->first);
      request.mutable_screen_point()->set_y(at->second);
      fields.emplace_back("at", point_text(*at));
      summary += "at " + point_text(*at);
    } else {
      *request.mutable_locator() = wait_.locator(selector_);
      fields.emplace_back("selector", selector_);
      summary += selector_;
    }
    std::vector<std::string> details;
    if (offset) {
      request.mutable_offset()->set_x(offset->first);
      request.mutable_offset()->set_y(offset->second);
      fields.emplace_back("offset", point_text(*offset));
      details.push_back("offset " + point_text(*offset));
    }
    request.set_button(button_ == "right"    ? jab::BUTTON_RIGHT
                       : button_ == "middle" ? jab::BUTTON_MIDDLE
                                             : jab::BUTTON_LEFT);
    fields.emplace_back("button", button_);
    if (button_ != "left") details.push_back(button_ + " button");
    request.set_click_count(count_);
    fields.emplace_back("count", std::to_string(count_ == 0 ? 1 : count_));
    if (count_ > 1) details.push_back(std::to_string(count_) + " clicks");
    // "Shift+Ctrl": the server names what it does not know.
    for (std::size_t start = 0; !modifiers_.empty() && start <= modifiers_.size();) {
      const std::size_t plus = std::min(modifiers_.find('+', start), modifiers_.size());
      request.add_modifiers(modifiers_.substr(start, plus - start));
      start = plus + 1;
    }
    if (!modifiers_.empty()) {
      fields.emplace_back("modifiers", modifiers_);
      details.push_back(modifiers_);
    }
    for (std::size_t i = 0; i < details.size(); ++i) summary += (i == 0 ? " (" : ", ") + details[i];
    if (!details.empty()) summary += ")";
    return session.reply(
        session.call(&Stub::Click, request, at ? 0 : wait_.waited_ms()),
        [&](const jab::Empty&) { return format_done(summary, fields, session.format()); },
        SelectorHints::waited_for(selector_));
  }

 private:
  CLI::Option* selector_option_;
  CLI::Option* at_option_;
  CLI::Option* offset_option_;
  std::string selector_;
  std::string at_, offset_;
  std::string button_ = "left";
  std::uint32_t count_ = 0;
  std::string modifiers_;
  WaitOptions wait_;
};
const RegisteredCommand<ClickCommand> kClick(
    {"click", "Click the element SELECTOR matches (at its centre, or at --offset), or a screen point (--at)", 240});

}  // namespace
}  // namespace corvane::client
