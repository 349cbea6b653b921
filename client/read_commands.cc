// The commands that read elements: info, all, text, actions, selected, value
// and table. All but `all` wait for their element.
#include <cstdint>
#include <limits>
#include <string>

#include "client/command.h"
#include "client/command_options.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;

class InfoCommand final : public ElementCommand {
 public:
  explicit InfoCommand(CLI::App& command) : ElementCommand(command) {
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    return session.reply(
        session.call(&Stub::GetInfo, locator(), waited_ms()),
        [&](const jab::ElementInfo& element) { return format_element(element, session.format()); }, hints());
  }
};
const RegisteredCommand<InfoCommand> kInfo({"info", "Print the properties of the element SELECTOR matches", 80});

// GetInfoFromAll answers at once: no wait options, and a miss is no error.
class AllCommand final : public Command {
 public:
  explicit AllCommand(CLI::App& command) {
    command.add_option("SELECTOR", selector_, "Selector")->required();
    command.add_flag("--tree", tree_,
                     "Print one element per line, indented by its depth, in the order the server answers");
  }

  int run(CommandSession& session) override {
    jab::Locator request;
    request.set_selector(selector_);
    return session.reply(
        session.call(&Stub::GetInfoFromAll, request),
        [&](const jab::GetInfoFromAllResponse& all) {
          return tree_ ? format_element_outline(all, session.format()) : format_elements(all, session.format());
        },
        SelectorHints::parsed_only(selector_));
  }

 private:
  std::string selector_;
  bool tree_ = false;
};
const RegisteredCommand<AllCommand> kAll({"all", "Print every element SELECTOR matches now, without waiting", 90});

// text and actions: a read the application fails is reported as the
// server's status, unless --empty-on-failure asks for the empty value.
template <class Response>
class BridgeReadCommand : public ElementCommand {
 public:
  int run(CommandSession& session) override {
    jab::Locator request = locator();
    request.set_report_bridge_errors(!empty_on_failure_);
    return session.reply(
        session.call(method_, request, waited_ms()),
        [&](const Response& response) { return format_(response, session.format()); }, hints());
  }

 protected:
  using Method = grpc::Status (Stub::*)(grpc::ClientContext*, const jab::Locator&, Response*);
  using Format = std::string (*)(const Response&, OutputFormat);

  BridgeReadCommand(CLI::App& command, Method method, Format format, const char* empty_help)
      : ElementCommand(command), method_(method), format_(format) {
    wait_.add_to(command, WaitOptions::kOfferStrict);
    command.add_flag("--empty-on-failure", empty_on_failure_, empty_help);
  }

 private:
  const Method method_;
  const Format format_;
  bool empty_on_failure_ = false;
};

class TextCommand final : public BridgeReadCommand<jab::GetTextResponse> {
 public:
  explicit TextCommand(CLI::App& command)
      : BridgeReadCommand(command, &Stub::GetText, &format_text,
                          "Print an empty text when the application fails the read, instead of reporting the failure") {
  }
};
const RegisteredCommand<TextCommand> kText({"text", "Print the text of the element SELECTOR matches", 100});

class ActionsCommand final : public BridgeReadCommand<jab::GetActionsResponse> {
 public:
  explicit ActionsCommand(CLI::App& command)
      : BridgeReadCommand(command, &Stub::GetActions, &format_actions,
                          "Print no actions when the application fails the read, instead of reporting the failure") {}
};
const RegisteredCommand<ActionsCommand> kActions({"actions", "Print the action names of the element SELECTOR matches",
                                                  110});

class SelectedCommand final : public ElementCommand {
 public:
  explicit SelectedCommand(CLI::App& command) : ElementCommand(command) {
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    return session.reply(
        session.call(&Stub::GetSelection, locator(), waited_ms()),
        [&](const jab::GetInfoFromAllResponse& selection) {
          if (!session.json() && selection.elements().empty()) {
            return std::string("nothing selected\n");
          }
          return format_elements(selection, session.format());
        },
        hints());
  }
};
const RegisteredCommand<SelectedCommand> kSelected({"selected",
                                                    "Print the selected children of the container SELECTOR matches",
                                                    180});

class ValueCommand final : public ElementCommand {
 public:
  explicit ValueCommand(CLI::App& command) : ElementCommand(command) {
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    return session.reply(
        session.call(&Stub::GetValue, locator(), waited_ms()),
        [&](const jab::ValueResponse& value) { return format_value(value, session.format()); }, hints());
  }
};
const RegisteredCommand<ValueCommand> kValue({"value", "Print the current, minimum and maximum value of the element",
                                              190});

class TableCommand final : public ElementCommand {
 public:
  explicit TableCommand(CLI::App& command) : ElementCommand(command) {
    command.add_option("--first", first_row_, "First row to print (from 0)")
        ->check(whole_number_up_to(std::numeric_limits<std::int32_t>::max()));
    command.add_option("--rows", row_count_, "Rows to print (0: all, up to the server's 1000 per request)")
        ->check(CLI::Range(0, 1000));
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    jab::TableRequest request;
    *request.mutable_locator() = locator();
    request.set_first_row(first_row_);
    request.set_row_count(row_count_);
    return session.reply(
        session.call(&Stub::GetTable, request, waited_ms()),
        [&](const jab::TableResponse& table) { return format_table(table, session.format()); }, hints());
  }

 private:
  std::int32_t first_row_ = 0;
  std::int32_t row_count_ = 0;
};
const RegisteredCommand<TableCommand> kTable({"table", "Print the rows of the table SELECTOR matches, with its headers",
                                              200});

}  // namespace
}  // namespace corvane::client
