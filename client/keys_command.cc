// corvane keys: key chords, then text typed character by character, to the
// element --on names (focused first) or to the focus of the selected window.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/command.h"
#include "client/command_options.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;

class KeysCommand final : public Command {
 public:
  explicit KeysCommand(CLI::App& command) {
    command.add_option("KEY", keys_, "Key chords, pressed in order");
    text_option_ = command.add_option("--text", text_, "Text typed character by character after the chords");
    on_option_ = command.add_option("--on", on_, "Focus the element this selector matches first");
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    const bool typed = text_option_->count() > 0;
    if (keys_.empty() && !typed) return session.usage_error("keys needs a KEY or --text TEXT");
    // An empty --on is sent as it is, for the server to refuse: it never
    // falls back to the window's focus.
    const bool on = on_option_->count() > 0;
    if (auto unused = wait_.given(); unused && !on) {
      return does_not_apply(session, *unused, "keys without --on",
                            "the keys go to the selected window's focus at once, with no element");
    }
    jab::KeysRequest request;
    if (on) *request.mutable_locator() = wait_.locator(on_);
    for (const std::string& key : keys_) request.add_keys(key);
    if (typed) request.set_text(text_);
    return session.reply(
        session.call(&Stub::PressKeys, request, wait_.waited_ms()),
        [&](const jab::Empty&) {
          std::string list;
          for (const std::string& key : keys_) list += (list.empty() ? "" : " ") + key;
          std::vector<std::pair<std::string, std::string>> fields{{"keys", list}};
          std::string line = list.empty() ? "" : "pressed " + list;
          if (typed) {
            fields.emplace_back("text", text_);
            line += (line.empty() ? "typed " : " and typed ") + quoted_form(text_);
          }
          if (on) fields.emplace_back("selector", on_);
          return format_done(line + (on ? " on " + on_ : std::string()), fields, session.format());
        },
        SelectorHints::waited_for(on_));
  }

 private:
  std::vector<std::string> keys_;
  std::string text_;
  std::string on_;
  CLI::Option* text_option_;
  CLI::Option* on_option_;
  WaitOptions wait_;
};
const RegisteredCommand<KeysCommand> kKeys(
    {"keys", "Press keys in the selected window, e.g. Escape, Enter, Ctrl+S, Shift+Tab, a (see README)", 230});

}  // namespace
}  // namespace corvane::client
