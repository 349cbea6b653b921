// Replays every file of the fuzzing corpus through the round-trip property,
// so the normal build guards what the fuzzer once found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "roundtrip_property.h"

namespace corvane::selector {
namespace {

TEST(CorpusReplay, EveryCorpusTextKeepsTheRoundTripProperty) {
  const std::filesystem::path corpus = CORVANE_SELECTOR_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto violation = check_roundtrip(text);
    EXPECT_FALSE(violation.has_value()) << entry.path() << ": " << violation.value_or("");
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

TEST(CorpusReplay, ThePropertyHoldsForTextsThatChangeOnRereading) {
  // A pattern with a backslash reads back differently and is exempt; a
  // :has() list gains blanks but keeps its tree; a lexing failure is fine.
  EXPECT_FALSE(check_roundtrip(R"([name='^a\\d' r])").has_value());
  EXPECT_FALSE(check_roundtrip("a:has(b, > c)").has_value());
  EXPECT_FALSE(check_roundtrip("a.b").has_value());
}

}  // namespace
}  // namespace corvane::selector
