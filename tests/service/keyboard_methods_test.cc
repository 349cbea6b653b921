// Focus, PressKeys and SetText where the keyboard is concerned: the focus read
// back before anything is typed, typed text, commits, and the refusals of
// text that cannot be carried (NUL); in process on the fake bridge through
// the real loader. Also the strokes chords and typed text turn into.
//
// The fake desktop: a Java window 0x100 "Form" whose frame holds an editable
// text field "customer", a panel "box" holding an editable field "inner", a
// focusable editable field "twin" whose focus requests are taken but never
// move the focus (as for a component that is not showing), an editable field
// "unfocusable" that is not focusable, and a label.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/jab_service.h"
#include "server/service_assembly.h"
#include "server/status_texts.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/support/service_fixture.h"
#include "wrapper/access/key_chords.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;
using jabapi::CorvaneKeyStroke;

constexpr std::uint64_t kFormWindow = 0x100;
constexpr std::int32_t kShift = jabapi::kCorvaneShift;

// Every element shows on the screen.
using test_support::locator;
using test_support::showing;

Element field(std::u16string name, std::u16string text) {
  Element e = showing(u"text", std::move(name), u"enabled,focusable,editable");
  e.accessible_text = true;
  e.text = std::move(text);
  return e;
}

// A stroke as text, so that lists of strokes compare as one dump.
std::string dump(const std::vector<CorvaneKeyStroke>& strokes) {
  std::string text;
  for (const CorvaneKeyStroke& s : strokes) {
    if (!text.empty()) text += ' ';
    text += std::to_string(s.virtual_key) + (s.modifiers & kShift ? "+S" : "") + ":" +
            std::to_string(static_cast<unsigned>(s.character));
  }
  return text;
}

class KeyboardMethodsTest : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    root_ = fake_bridge::add_element(showing(u"frame", u"Form", u"enabled"));
    customer_ = add(root_, field(u"customer", u"old"));
    box_ = add(root_, showing(u"panel", u"box", u"enabled,focusable"));
    inner_ = add(box_, field(u"inner", u""));
    Element twin = field(u"twin", u"twin text");
    twin.takes_focus = false;
    twin_ = add(root_, twin);
    Element unfocusable = field(u"unfocusable", u"before");
    unfocusable.states = unfocusable.states_en_US = u"enabled,editable,showing";
    unfocusable_ = add(root_, unfocusable);
    add(root_, showing(u"label", u"caption", u"enabled"));
    fake_bridge::add_window({.hwnd = kFormWindow, .title = u"Form", .root = root_});

    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_TRUE(select_window(kFormWindow).ok());
  }

  grpc::Status set_text(const std::string& selector, const std::string& text,
                        jab::TextCommit commit = jab::COMMIT_NONE) {
    jab::SetTextRequest request;
    *request.mutable_locator() = locator(selector);
    request.set_text(text);
    request.set_commit(commit);
    jab::Empty empty;
    return service_->SetText(request, &empty);
  }

  grpc::Status press(const std::vector<std::string>& keys, const std::string& text, const std::string& selector = "") {
    jab::KeysRequest request;
    if (!selector.empty()) *request.mutable_locator() = locator(selector);
    for (const std::string& key : keys) request.add_keys(key);
    request.set_text(text);
    jab::Empty empty;
    return service_->PressKeys(request, &empty);
  }

  ElementId root_ = 0, customer_ = 0, box_ = 0, inner_ = 0, twin_ = 0, unfocusable_ = 0;
};

TEST_F(KeyboardMethodsTest, FocusIsReadBackAndAFocusThatStaysElsewhereIsRefused) {
  jab::Empty empty;
  ASSERT_TRUE(service_->Focus(locator("text[name='customer']"), &empty).ok());
  EXPECT_EQ(fake_bridge::focused_element(), customer_);
  // The twin takes the request, but the focus stays on the customer field.
  EXPECT_STATUS(service_->Focus(locator("text[name='twin']"), &empty), FAILED_PRECONDITION, kFocusDidNotMove);
  EXPECT_EQ(fake_bridge::focused_element(), customer_);
  // A focus inside the element is on it (a container whose editor has the focus).
  fake_bridge::set_focused(inner_);
  const std::size_t requests = fake_bridge::call_count("requestFocus");
  ASSERT_TRUE(service_->Focus(locator("panel[name='box']"), &empty).ok());
  EXPECT_EQ(fake_bridge::call_count("requestFocus"), requests) << "the focus was already there";
  EXPECT_EQ(fake_bridge::focused_element(), inner_);
  // A focus owner that cannot be read is no focus on the element.
  fake_bridge::fail_always("getAccessibleContextWithFocus");
  EXPECT_STATUS(service_->Focus(locator("text[name='customer']"), &empty), FAILED_PRECONDITION, kFocusDidNotMove);
  fake_bridge::clear_failures();
  expect_references_released();
}

TEST_F(KeyboardMethodsTest, PressKeysSendsNothingUnlessTheFocusIsOnTheElement) {
  EXPECT_STATUS(press({"x"}, "yz", "text[name='twin']"), FAILED_PRECONDITION, kFocusDidNotMove);
  EXPECT_TRUE(fake_bridge::posted_keys().empty());
  ASSERT_TRUE(press({"Ctrl+A"}, "Ab", "text[name='customer']").ok());
  const auto posted = fake_bridge::posted_keys();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].hwnd, kFormWindow);
  // The chords first, then the text.
  EXPECT_EQ(dump(posted[0].strokes), "65:0 65+S:65 66:98");
  EXPECT_EQ(posted[0].strokes[0].modifiers, jabapi::kCorvaneControl);
  expect_references_released();
}

TEST_F(KeyboardMethodsTest, PressKeysRefusesWhatCannotBeTypedAndSendsNothing) {
  jab::Empty empty;
  const struct {
    std::vector<std::string> keys;
    std::string text;
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {{}, "", grpc::StatusCode::INVALID_ARGUMENT, "keys argument must be specified"},
      {{}, std::string("a\0b", 3), grpc::StatusCode::INVALID_ARGUMENT, std::string(kNulInTypedText) + " (at byte 1)"},
      {{std::string(1, '\0')}, "", grpc::StatusCode::INVALID_ARGUMENT, kNulInKeyChord},
      {{"Enter"}, std::string(4096, 'a'), grpc::StatusCode::INVALID_ARGUMENT, "at most 4096 key strokes per request"},
      {{"Ctrl+Nope"}, "a", grpc::StatusCode::INVALID_ARGUMENT, "unknown key name \"Nope\" in \"Ctrl+Nope\""},
  };
  for (const auto& item : cases) {
    for (const char* selector : {"", "text[name='customer']"}) {
      const grpc::Status status = press(item.keys, item.text, selector);
      EXPECT_EQ(status.error_code(), item.code) << item.message;
      EXPECT_EQ(status.error_message(), item.message);
    }
  }
  EXPECT_TRUE(fake_bridge::posted_keys().empty());
  EXPECT_FALSE(fake_bridge::focused_element().has_value()) << "refused before the element was looked for";
  // The text alone is enough.
  ASSERT_TRUE(press({}, "ok").ok());
  EXPECT_EQ(fake_bridge::posted_keys().size(), 1u);
}

TEST_F(KeyboardMethodsTest, SetTextFocusesTheFieldSetsItAndCommitsAsAsked) {
  const struct {
    jab::TextCommit commit;
    const char* text;
    std::string posted;  // dump of the strokes sent after the text was set
  } cases[] = {
      {jab::COMMIT_NONE, "one", ""},
      {jab::COMMIT_ENTER, "two", "13:13"},
      {jab::COMMIT_TAB, "three \u00e9", "9:9"},
  };
  for (const auto& item : cases) {
    fake_bridge::set_focused(std::nullopt);
    const std::size_t before = fake_bridge::posted_keys().size();
    const grpc::Status status = set_text("text[name='customer']", item.text, item.commit);
    ASSERT_TRUE(status.ok()) << item.text << ": " << status.error_message();
    EXPECT_EQ(fake_bridge::element(customer_).text, encode_utf16(item.text));
    EXPECT_EQ(fake_bridge::focused_element(), customer_) << item.text;
    const auto posted = fake_bridge::posted_keys();
    ASSERT_EQ(posted.size(), before + (item.posted.empty() ? 0 : 1)) << item.text;
    if (!item.posted.empty()) {
      EXPECT_EQ(dump(posted.back().strokes), item.posted);
    }
  }
  expect_references_released();
}

TEST_F(KeyboardMethodsTest, SetTextRefusalsChangeNothing) {
  const struct {
    const char* selector;
    std::string text;
    jab::TextCommit commit;
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {"text[name='customer']", std::string("a\0b\0c", 5), jab::COMMIT_NONE, grpc::StatusCode::INVALID_ARGUMENT,
       std::string(kNulInSetText) + " (at byte 1)"},
      {"text[name='customer']", "x", static_cast<jab::TextCommit>(7), grpc::StatusCode::INVALID_ARGUMENT,
       std::string(kUnknownCommit) + "7"},
      {"text[name='twin']", "x", jab::COMMIT_ENTER, grpc::StatusCode::FAILED_PRECONDITION, kFocusDidNotMove},
      {"label", "x", jab::COMMIT_NONE, grpc::StatusCode::FAILED_PRECONDITION, "element has no editable text"},
  };
  for (const auto& item : cases) {
    const grpc::Status status = set_text(item.selector, item.text, item.commit);
    EXPECT_EQ(status.error_code(), item.code) << item.message;
    EXPECT_EQ(status.error_message(), item.message);
  }
  EXPECT_EQ(fake_bridge::element(customer_).text, u"old");
  EXPECT_EQ(fake_bridge::element(twin_).text, u"twin text");
  EXPECT_TRUE(fake_bridge::posted_keys().empty());

  // A field that cannot take the focus is set without it, but not committed.
  ASSERT_TRUE(set_text("text[name='unfocusable']", "after").ok());
  EXPECT_EQ(fake_bridge::element(unfocusable_).text, u"after");
  EXPECT_FALSE(fake_bridge::focused_element().has_value());
  EXPECT_STATUS(set_text("text[name='unfocusable']", "again", jab::COMMIT_TAB), FAILED_PRECONDITION,
                "element cannot take the keyboard focus");
  EXPECT_EQ(fake_bridge::element(unfocusable_).text, u"after");
  EXPECT_TRUE(fake_bridge::posted_keys().empty());
  expect_references_released();
}

TEST(KeyStrokes, ChordsAndTypedTextTurnIntoTheStrokesOfAKeyboard) {
  const struct {
    const char* input;
    bool text;  // typed text, else one chord
    const char* strokes;
  } cases[] = {
      {"a", false, "65:97"},
      {"A", false, "65+S:65"},
      {"!", false, "49+S:33"},
      {";", false, "186:59"},
      {":", false, "186+S:58"},
      {"\"", false, "222+S:34"},
      {"?", false, "191+S:63"},
      {"+", false, "0:43"},
      {"\u00e9", false, "0:233"},
      {"\U0001F600", false, "0:55357 0:56832"},
      {"Hi 5!", true, "72+S:72 73:105 32:32 53:53 49+S:33"},
      {"a\r\nb\nc\td", true, "65:97 13:13 66:98 13:13 67:99 9:9 68:100"},
      {"\u00e9\U0001F600x", true, "0:233 0:55357 0:56832 88:120"},
      {"", true, ""},
  };
  for (const auto& item : cases) {
    auto strokes = item.text ? parse_typed_text(item.input) : parse_key_chord(item.input);
    ASSERT_TRUE(strokes.has_value()) << item.input << ": " << strokes.error();
    EXPECT_EQ(dump(*strokes), item.strokes) << item.input;
  }
  const struct {
    std::string input;
    bool text;
    std::string message;
  } refused[] = {
      {std::string(1, '\0'), false, kNulInKeyChord},
      {std::string("\0", 1), true, std::string(kNulInTypedText) + " (at byte 0)"},
      {std::string("\u00e9\0", 3), true, std::string(kNulInTypedText) + " (at byte 2)"},
  };
  for (const auto& item : refused) {
    auto strokes = item.text ? parse_typed_text(item.input) : parse_key_chord(item.input);
    ASSERT_FALSE(strokes.has_value()) << item.message;
    EXPECT_EQ(strokes.error(), item.message);
  }
}

}  // namespace
}  // namespace corvane
