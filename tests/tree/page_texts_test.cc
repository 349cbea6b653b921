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

// State list texts that many slots hold are stored once for the page, and
// still read back per slot whatever each slot is set to next, through
// clearing, replacement by texts of their own, more distinct texts than the
// page shares, and the rewriting of the buffer that replacements bring.
TEST(PageTextsTest, SharedStateTextsReadBackPerSlotThroughChangesAndRewrites) {
  auto texts = std::make_unique<PageTexts>();
  const std::string common = "enabled focusable visible showing";
  for (std::size_t slot = 0; slot < PageTexts::kSlots; ++slot) {
    texts->set(ScanText::States, slot, common);
    texts->set(ScanText::StatesEnUs, slot, common);
  }
  EXPECT_LT(texts->buffer_size(), 4 * common.size());  // once for the page, not once per slot

  // What each slot should read: its States and StatesEnUs texts.
  std::vector<std::string> states(PageTexts::kSlots, common), states_en_us(PageTexts::kSlots, common);
  auto expect_all = [&](const std::string& when) {
    for (std::size_t slot = 0; slot < PageTexts::kSlots; ++slot) {
      ASSERT_EQ(texts->text(ScanText::States, slot), states[slot]) << when << " " << slot;
      ASSERT_EQ(texts->folded(ScanText::States, slot), lower_case(states[slot])) << when << " " << slot;
      ASSERT_EQ(texts->text(ScanText::StatesEnUs, slot), states_en_us[slot]) << when << " " << slot;
      ASSERT_EQ(texts->folded(ScanText::StatesEnUs, slot), lower_case(states_en_us[slot])) << when << " " << slot;
    }
  };
  expect_all("all alike");

  for (int round = 0; round < 40; ++round) {
    for (std::size_t slot = static_cast<std::size_t>(round) % 7; slot < PageTexts::kSlots; slot += 7) {
      // Forty distinct texts (more than a page shares), some with upper case of their own, and clears.
      std::string text = "state" + std::to_string((slot + static_cast<std::size_t>(round)) % 40);
      if (slot % 5 == 0) text += " Armed";
      if (slot % 11 == 0) text.clear();
      texts->set(ScanText::States, slot, text);
      states[slot] = text;
      if (slot % 3 == 0) {
        texts->clear(slot);
        states[slot].clear();
        states_en_us[slot].clear();
      }
    }
    expect_all("round " + std::to_string(round));
  }
  for (int i = 0; i < 20000; ++i)
    texts->set(ScanText::Name, 9, "replaced name " + std::to_string(i) + std::string(100, 'z'));
  expect_all("after the buffer was rewritten");
  EXPECT_LT(texts->buffer_size(), 64 * 1024u);
}

}  // namespace
}  // namespace corvane
