// End to end: the keyboard, from a real gRPC client through the real
// corvane-server and the Linux access bridge to the Swing test application's
// "Keyboard Form" (KeyboardForm.java), under the X server named by DISPLAY:
// strokes arrive as a keyboard's do (a component that reads only typed
// characters, and only while it has the focus, gets them), typed text with
// characters beyond ASCII and beyond the Basic Multilingual Plane, SetText's
// commits on a field that commits when it loses the focus, and a focus that
// does not arrive. Skipped when DISPLAY is unset.
//
// Every test gets a private XDG_RUNTIME_DIR, so the server sees only the Java
// applications the test starts.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "server/status_texts.h"
#include "tests/support/swing_server_fixture.h"

namespace corvane {
namespace {

using test_support::kLongWait;

constexpr const char* kPad = "panel[name='Typed Pad']";
constexpr const char* kPlain = "text[name='Plain Field']";
constexpr const char* kCommitField = "text[name='Commit Field']";
constexpr const char* kHidden = "text[name='Hidden Field']";

// A selector text in single quotes, with its quotes and backslashes escaped.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

class KeyboardEndToEndTest : public test_support::SwingServerTest {
 protected:
  void SetUp() override {
    SwingServerTest::SetUp();
    if (set_up_stopped()) return;
    ASSERT_NO_FATAL_FAILURE(open_window("keyboard open", "Keyboard Form"));
  }

  grpc::Status focus(const std::string& selector, std::uint64_t timeout_ms = kLongWait) {
    grpc::ClientContext context;
    jab::Empty empty;
    return stub_->Focus(&context, locator(selector, timeout_ms), &empty);
  }

  grpc::Status press(const std::vector<std::string>& keys, const std::string& text, const std::string& selector,
                     std::uint64_t timeout_ms = kLongWait) {
    grpc::ClientContext context;
    jab::KeysRequest request;
    *request.mutable_locator() = locator(selector, timeout_ms);
    for (const std::string& key : keys) request.add_keys(key);
    request.set_text(text);
    jab::Empty empty;
    return stub_->PressKeys(&context, request, &empty);
  }

  grpc::Status set_text(const std::string& selector, const std::string& text, jab::TextCommit commit) {
    grpc::ClientContext context;
    jab::SetTextRequest request;
    *request.mutable_locator() = locator(selector);
    request.set_text(text);
    request.set_commit(commit);
    jab::Empty empty;
    return stub_->SetText(&context, request, &empty);
  }

  // Waits until the selector matches: the snapshot follows the application's
  // events on their own time.
  void wait_for(const std::string& selector) {
    grpc::ClientContext context;
    jab::Empty empty;
    const grpc::Status status = stub_->WaitFor(&context, locator(selector), &empty);
    ASSERT_TRUE(status.ok()) << selector << ": " << status.error_message();
  }

  // The pad's key events since the last call. The command runs on the event
  // thread after every event the agent posted before PressKeys answered.
  std::string pad_log() {
    if (!app_->send("keyboard pad-log")) return "(not sent)";
    return app_->next_line_starting("pad-log ");
  }
};

TEST_F(KeyboardEndToEndTest, PrintableAndShiftedCharactersArriveAsFromAKeyboard) {
  ASSERT_TRUE(focus(kPad).ok());
  ASSERT_EQ(pad_log(), "pad-log ");
  // "a", "Z" and "!" (Shift held around them), ";" and a Shift+b chord.
  const grpc::Status pressed = press({"Shift+b"}, "aZ!;", kPad);
  ASSERT_TRUE(pressed.ok()) << pressed.error_message();
  ASSERT_NO_FATAL_FAILURE(wait_for(std::string(kPad) + "[description='BaZ!;']"));
  EXPECT_EQ(pad_log(),
            "pad-log P16+S P66'B'+S T'B'+S R66'B'+S R16 "
            "P65'a' T'a' R65'a' "
            "P16+S P90'Z'+S T'Z'+S R90'Z'+S R16 "
            "P16+S P49'!'+S T'!'+S R49'!'+S R16 "
            "P59';' T';' R59';'");
}

TEST_F(KeyboardEndToEndTest, TypedTextBeyondAsciiArrivesWhole) {
  // A text component takes the pair of an emoji as committed input-method
  // text; the pad, which takes no input-method text, as two typed units.
  const std::string typed = "\u00e9\U0001F600x";
  for (const char* target : {kPlain, kPad}) {
    const grpc::Status pressed = press({}, typed, target);
    ASSERT_TRUE(pressed.ok()) << target << ": " << pressed.error_message();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for(std::string(kPlain) + "[text=" + quoted(typed) + "]"));
  EXPECT_NO_FATAL_FAILURE(wait_for(std::string(kPad) + "[description=" + quoted(typed) + "]"));
  if (HasFailure()) {
    grpc::ClientContext context;
    jab::ElementInfo pad;
    (void)stub_->GetInfo(&context, locator(kPad), &pad);
    FAIL() << "the pad holds " << pad.description() << "; its events: " << pad_log();
  }
  grpc::ClientContext context;
  jab::GetTextResponse text;
  ASSERT_TRUE(stub_->GetText(&context, locator(kPlain), &text).ok());
  EXPECT_EQ(text.text(), typed);
}

TEST_F(KeyboardEndToEndTest, SetTextCommitsAFieldThatCommitsOnFocusLossAsAsked) {
  // Not committed while the focus stays; committed once it leaves.
  ASSERT_TRUE(set_text(kCommitField, "one", jab::COMMIT_NONE).ok());
  ASSERT_TRUE(app_->send("keyboard commit-value"));
  EXPECT_EQ(app_->next_line_starting("commit-value "), "commit-value start|one");
  ASSERT_TRUE(focus("push_button[name='Next']").ok());
  EXPECT_TRUE(app_->wait_for_line("committed one"));
  ASSERT_NO_FATAL_FAILURE(wait_for("label[name='Committed: one']"));

  const struct {
    jab::TextCommit commit;
    const char* text;
  } cases[] = {{jab::COMMIT_ENTER, "two"}, {jab::COMMIT_TAB, "three"}};
  for (const auto& item : cases) {
    const grpc::Status status = set_text(kCommitField, item.text, item.commit);
    ASSERT_TRUE(status.ok()) << item.text << ": " << status.error_message();
    EXPECT_TRUE(app_->wait_for_line(std::string("committed ") + item.text)) << item.text;
    ASSERT_NO_FATAL_FAILURE(wait_for(std::string("label[name='Committed: ") + item.text + "']"));
  }
  // Tab moved the focus on, to the button.
  ASSERT_NO_FATAL_FAILURE(wait_for("push_button[name='Next']:require-state(focused)"));
  grpc::ClientContext context;
  jab::SuggestRequest request;
  request.set_focused(true);
  jab::SuggestResponse focused;
  const grpc::Status status = stub_->SuggestSelectors(&context, request, &focused);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(focused.element().name(), "Next");
}

TEST_F(KeyboardEndToEndTest, AFieldThatCannotHaveTheFocusIsRefusedAndNoKeyIsSent) {
  ASSERT_TRUE(focus(kPad).ok());
  // The hidden field is focusable, but its tab is not showing: no focus could arrive there.
  const std::string not_showing = "element is not showing (1 element matched selector " + std::string(kHidden) +
                                  "; none of them is showing on the screen)";
  const grpc::Status refused = focus(kHidden, 300);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(refused.error_message(), not_showing);
  const grpc::Status not_pressed = press({"x"}, "x", kHidden, 300);
  EXPECT_EQ(not_pressed.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(not_pressed.error_message(), not_showing);
  // The focus stayed on the pad, which gets only what is sent to it next.
  ASSERT_TRUE(press({}, "y", kPad).ok());
  ASSERT_NO_FATAL_FAILURE(wait_for(std::string(kPad) + "[description='y']"));
  EXPECT_EQ(pad_log(), "pad-log P89'y' T'y' R89'y'");
}

}  // namespace
}  // namespace corvane
