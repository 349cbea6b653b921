// Display texts of the bridge error kinds: every text lives here.
#include "wrapper/access/jab_error.h"

#include "wrapper/util/text.h"

namespace corvane {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang before 17).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string display(const JabRuntimeInitError& error) {
  return std::visit(
      Overloaded{
          [](const InitializeAccessBridgeFailed&) -> std::string { return "Failed to initialize Java Access Bridge"; },
          [](const MessagePumpThreadCrashed& crashed) -> std::string {
            return "Message pump thread crashed during initialization: " + crashed.failed_call;
          },
      },
      error);
}

std::string display(const JabError& error) {
  return std::visit(Overloaded{
                        [](const RuntimeInitError&) -> std::string { return "Error during JabRuntime initialization"; },
                        [](const JabCallFailed& failed) -> std::string {
                          std::string text = "JAB call " + failed.jab_call + " failed";
                          if (failed.context) text += " (" + *failed.context + ")";
                          return text;
                        },
                        [](const ActionNotFound& missing) -> std::string {
                          return "No " + quoted_form(missing.action) +
                                 " action found. Available actions: " + list_form(missing.available_actions);
                        },
                    },
                    error);
}

std::optional<std::string> cause_display(const JabError& error) {
  if (const auto* init = std::get_if<RuntimeInitError>(&error)) return display(init->cause);
  return std::nullopt;
}

}  // namespace corvane
