// The commands that act on one element: do, type, focus, choose and clear.
// Each waits for an actionable match (README, "Which element an act goes
// to") and prints what it did.
#include <string>
#include <utility>
#include <vector>

#include "client/command.h"
#include "client/command_options.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;

class DoCommand final : public ElementCommand {
 public:
  explicit DoCommand(CLI::App& command) : ElementCommand(command) {
    command.add_option("ACTION", action_, "Action name, e.g. click")->required();
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    jab::DoActionRequest request;
    *request.mutable_locator() = locator();
    request.mutable_action()->set_name(action_);
    return session.reply(
        session.call(&Stub::DoAction, request, waited_ms()),
        [&](const jab::Empty&) { return format_action_done(selector_, action_, session.format()); }, hints());
  }

 private:
  std::string action_;
};
const RegisteredCommand<DoCommand> kDo({"do", "Perform ACTION on the element SELECTOR matches", 120});

class TypeCommand final : public ElementCommand {
 public:
  explicit TypeCommand(CLI::App& command) : ElementCommand(command) {
    command.add_option("TEXT", text_, "The new text (may be empty)")->required();
    command
        .add_option("--commit", commit_,
                    "After setting the text: none (default), enter (press Enter in the element) or tab (move the "
                    "focus on with Tab, as a user leaving the field)")
        ->check(CLI::IsMember({"none", "enter", "tab"}));
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    const jab::TextCommit commit = commit_ == "enter" ? jab::COMMIT_ENTER
                                   : commit_ == "tab" ? jab::COMMIT_TAB
                                                      : jab::COMMIT_NONE;
    jab::SetTextRequest request;
    *request.mutable_locator() = locator();
    request.set_text(text_);
    request.set_commit(commit);
    return session.reply(
        session.call(&Stub::SetText, request, waited_ms()),
        [&](const jab::Empty&) {
          std::vector<std::pair<std::string, std::string>> fields{{"selector", selector_}, {"text", text_}};
          std::string line = "set the text of " + selector_;
          if (commit != jab::COMMIT_NONE) {
            fields.emplace_back("commit", commit_);
            line += std::string(" and committed it with ") + (commit == jab::COMMIT_ENTER ? "Enter" : "Tab");
          }
          return format_done(line, fields, session.format());
        },
        hints());
  }

 private:
  std::string text_;
  std::string commit_ = "none";
};
const RegisteredCommand<TypeCommand> kType({"type", "Replace the text of the editable element SELECTOR matches", 140});

class FocusCommand final : public ElementCommand {
 public:
  explicit FocusCommand(CLI::App& command) : ElementCommand(command) {
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    return session.reply(
        session.call(&Stub::Focus, locator(), waited_ms()),
        [&](const jab::Empty&) {
          return format_done("focused " + selector_, {{"selector", selector_}}, session.format());
        },
        hints());
  }
};
const RegisteredCommand<FocusCommand> kFocus({"focus", "Give the keyboard focus to the element SELECTOR matches", 150});

class ChooseCommand final : public ElementCommand {
 public:
  explicit ChooseCommand(CLI::App& command) : ElementCommand(command) {
    CLI::Option* add = command.add_flag("--add", add_, "Add it to the selection instead of replacing it");
    command.add_flag("--remove", remove_, "Remove it from the selection")->excludes(add);
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    const jab::SelectMode mode = add_ ? jab::ADD : remove_ ? jab::REMOVE : jab::REPLACE;
    jab::SelectRequest request;
    *request.mutable_locator() = locator();
    request.set_mode(mode);
    return session.reply(
        session.call(&Stub::Select, request, waited_ms()),
        [&](const jab::Empty&) {
          const char* verb = add_ ? "added" : remove_ ? "removed" : "chose";
          const char* mode_name = add_ ? "add" : remove_ ? "remove" : "replace";
          return format_done(std::string(verb) + " " + selector_, {{"selector", selector_}, {"mode", mode_name}},
                             session.format());
        },
        hints());
  }

 private:
  bool add_ = false;
  bool remove_ = false;
};
const RegisteredCommand<ChooseCommand> kChoose(
    {"choose", "Select the element SELECTOR matches within its parent (a list item, table cell, tab, combo entry)",
     160});

class ClearCommand final : public ElementCommand {
 public:
  explicit ClearCommand(CLI::App& command) : ElementCommand(command) {
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    return session.reply(
        session.call(&Stub::ClearSelection, locator(), waited_ms()),
        [&](const jab::Empty&) {
          return format_done("cleared the selection of " + selector_, {{"selector", selector_}}, session.format());
        },
        hints());
  }
};
const RegisteredCommand<ClearCommand> kClear({"clear", "Clear the selection of the container SELECTOR matches", 170});

}  // namespace
}  // namespace corvane::client
