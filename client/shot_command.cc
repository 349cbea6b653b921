// corvane shot [SELECTOR] -o FILE.png: the picture of the element SELECTOR
// matches, or of the selected window without SELECTOR. The file is written
// only once the picture has arrived, so a refusal leaves an existing file
// untouched.
#include <fstream>
#include <string>

#include "client/command.h"
#include "client/command_options.h"
#include "client/terminal_text.h"

namespace corvane::client {
namespace {

using Stub = CommandSession::Stub;

class ShotCommand final : public Command {
 public:
  explicit ShotCommand(CLI::App& command) {
    selector_option_ = command.add_option("SELECTOR", selector_, "Selector");
    command.add_option("-o,--output", file_, "The PNG file to write (replaced if it exists)")->required();
    wait_.add_to(command, WaitOptions::kOfferStrict);
  }

  int run(CommandSession& session) override {
    const bool of_element = selector_option_->count() > 0;
    if (auto unused = wait_.given(); unused && !of_element) {
      return does_not_apply(session, *unused, "shot without a SELECTOR",
                            "the selected window is photographed at once, with no element");
    }
    jab::ScreenshotRequest request;
    if (of_element) *request.mutable_locator() = wait_.locator(selector_);
    auto shot = session.call(&Stub::Screenshot, request, of_element ? wait_.waited_ms() : 0);
    const SelectorHints hints = SelectorHints::waited_for(selector_);
    if (!shot) return session.finish(std::unexpected(shot.error()), hints);
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(shot->png().data(), static_cast<std::streamsize>(shot->png().size()));
    out.close();
    if (!out) {
      return session.finish(std::unexpected(
          CommandFailure{grpc::StatusCode::UNKNOWN, "cannot write " + printable(file_), kExitOutputFailed}));
    }
    return session.finish(format_shot(file_, *shot, session.format()));
  }

 private:
  CLI::Option* selector_option_;
  std::string selector_;
  std::string file_;
  WaitOptions wait_;
};
const RegisteredCommand<ShotCommand> kShot(
    {"shot", "Save a PNG picture of the element SELECTOR matches, or of the selected window without SELECTOR", 130});

}  // namespace
}  // namespace corvane::client
