#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "wrapper/snapshot/page_texts.h"
#include "wrapper/util/text.h"

namespace corvane {
namespace {

// The texts kept by page for scans: each slot's text and its lower-case form
// read back whatever was set last, whatever else was set or cleared, and
// texts replaced over and over do not make the buffer grow without bound.
TEST(PageTextsTest, TextsReadBackAndReplacedOnesAreDropped) {
  auto texts = std::make_unique<PageTexts>();
  struct Case {
    std::size_t slot;
    ScanText field;
    std::string text;
    std::string folded;
  };
  const std::vector<Case> cases = {
      {0, ScanText::Name, "OK", "ok"},
      {0, ScanText::Description, "already lower", "already lower"},
      {1, ScanText::Name, "", ""},
      {PageTexts::kSlots - 1, ScanText::States, "enabled focused", "enabled focused"},
      {5, ScanText::StatesEnUs, "\u00C9T\u00C9 \u212A", "\u00E9t\u00E9 k"},
      {5, ScanText::Name, "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
  };
  for (const Case& c : cases) texts->set(c.field, c.slot, c.text);
  auto expect_all = [&](const std::string& when) {
    for (const Case& c : cases) {
      EXPECT_EQ(texts->text(c.field, c.slot), c.text) << when;
      EXPECT_EQ(texts->folded(c.field, c.slot), c.folded) << when;
    }
  };
  expect_all("as set");

  // Slot 2's texts are replaced many times, with and without a lower-case
  // form of their own; slot 3's are cleared each time.
  for (int i = 0; i < 20000; ++i) {
    const std::string long_text = (i % 2 ? "Long Name " : "long name ") + std::to_string(i) + std::string(100, 'z');
    texts->set(ScanText::Name, 2, long_text);
    texts->set(ScanText::Description, 2, std::to_string(i));
    texts->set(ScanText::Name, 3, long_text);
    texts->clear(3);
    ASSERT_EQ(texts->text(ScanText::Name, 2), long_text);
    ASSERT_EQ(texts->folded(ScanText::Name, 2), lower_case(long_text));
    ASSERT_EQ(texts->text(ScanText::Name, 3), "");
    ASSERT_EQ(texts->folded(ScanText::Name, 3), "");
  }
  expect_all("after replacements");
  EXPECT_LT(texts->buffer_size(), 4096u);  // 20000 replacements of over 100 bytes were made

  texts->clear(0);
  EXPECT_EQ(texts->text(ScanText::Name, 0), "");
  EXPECT_EQ(texts->folded(ScanText::Description, 0), "");
  EXPECT_EQ(texts->text(ScanText::Name, 5), "\u039F\u0394\u039F\u03A3");
}

}  // namespace
}  // namespace corvane
