/*
 * Checks the texts that display and cause_display give for the kinds of JabError. One table pairs
 * each error with both expected texts, and one loop compares them.
 */
#include "wrapper/access/jab_error.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct DisplayCase {
  JabError error;
  std::string display;
  // nullopt where the error has no cause; in this table only the start-up errors have one.
  std::optional<std::string> cause;
};

TEST(JabError, DisplayTexts) {
  // The pairs differ in small ways that matter: an empty detail still prints its parentheses,
  // while a nullopt detail prints none. Quotes and tabs inside action names come out escaped, so a
  // name can't be confused with the list around it.
  const DisplayCase cases[] = {
      {RuntimeInitError{InitializeAccessBridgeFailed{}}, "Error during JabRuntime initialization",
       "Failed to initialize Java Access Bridge"},
      {RuntimeInitError{MessagePumpThreadCrashed{"init_rx.recv()"}}, "Error during JabRuntime initialization",
       "Message pump thread crashed during initialization: init_rx.recv()"},
      {RuntimeInitError{MessagePumpThreadCrashed{"cb_rx.recv()"}}, "Error during JabRuntime initialization",
       "Message pump thread crashed during initialization: cb_rx.recv()"},
      {JabCallFailed{"GetAccessibleTextRange", "start=0, end=4095, chunk_len=4096"},
       "JAB call GetAccessibleTextRange failed (start=0, end=4095, chunk_len=4096)", std::nullopt},
      {JabCallFailed{"GetVersionInfo", std::nullopt}, "JAB call GetVersionInfo failed", std::nullopt},
      {JabCallFailed{"GetVersionInfo", ""}, "JAB call GetVersionInfo failed ()", std::nullopt},
      {ActionNotFound{"click", {}}, "No \"click\" action found. Available actions: []", std::nullopt},
      {ActionNotFound{"say \"hi\"", {"Toggle Popup", "tab\there"}},
       "No \"say \\\"hi\\\"\" action found. Available actions: [\"Toggle Popup\", \"tab\\there\"]", std::nullopt},
  };
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(display(c.error), c.display);
    EXPECT_EQ(cause_display(c.error), c.cause) << c.display;
  }
}

}  // namespace
}  // namespace corvane
