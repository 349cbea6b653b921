// Selectors nested ten thousand levels deep parse, render, dump and are
// destroyed without exhausting the stack, also on a thread with a small one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "wrapper/selector/canonical.h"
#include "wrapper/selector/dump.h"
#include "wrapper/selector/parser.h"
#include "wrapper/selector/stack_headroom.h"

namespace corvane::selector {
namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's cost grows with call depth; the stack switching is the
// same at a few thousand levels, and the full depth runs in the other builds.
constexpr int kDepth = 3000;
#else
constexpr int kDepth = 10000;
#endif

std::string repeated(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Runs `body` on a thread whose whole stack is `stack_size` bytes.
void run_with_stack(std::size_t stack_size, const std::function<void()>& body) {
  auto trampoline = [](void* argument) { (*static_cast<const std::function<void()>*>(argument))(); };
  ASSERT_TRUE(platform::run_on_new_thread(trampoline, const_cast<std::function<void()>*>(&body), stack_size));
}

void parse_render_and_drop_deep_selectors() {
  {
    const std::string text = repeated("a:has(", kDepth) + "b" + repeated(")", kDepth);
    auto parsed = parse_selector(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(to_text(*parsed), repeated("a:has( ", kDepth) + "b" + repeated(")", kDepth));
    const std::string structure = dump(*parsed);
    const std::string innermost =
        "Has(Selector { alternatives: [ComplexSelector { head: Some(Descendant), body: [], last: CompoundSelector { "
        "role: Some(\"b\"), attrs: [], pseudo_classes: [] } }] })";
    EXPECT_NE(structure.find(innermost), std::string::npos);
    EXPECT_EQ(structure.rfind("Selector { alternatives: [ComplexSelector { head: None, body: []", 0), 0u);
    // Moving and overwriting a deep tree drops the old one without recursion.
    Selector moved = std::move(*parsed);
    moved = std::move(*parse_selector("c"));
    EXPECT_EQ(to_text(moved), "c");
  }
  {
    const std::string text = "x" + repeated(":not(a > b", kDepth) + repeated(")", kDepth);
    auto parsed = parse_selector(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(to_text(*parsed), "x" + repeated(":not(a > b", kDepth) + repeated(")", kDepth));
  }
  {
    // One missing parenthesis at the far end: a clean failure with a span.
    const std::string text = repeated("a:has(", kDepth) + "b" + repeated(")", kDepth - 1);
    auto parsed = parse_selector(text);
    ASSERT_FALSE(parsed.has_value());
    const std::size_t tokens = 4 * static_cast<std::size_t>(kDepth) + 1 + (kDepth - 1);
    EXPECT_EQ(parsed.error().message,
              "Parse error: found end of input at " + std::to_string(tokens) + ".." + std::to_string(tokens) +
                  " expected 'LBracket', 'Colon', something else, 'Gt', 'Plus', 'Tilde', 'Comma', or 'RParen'");
  }
  {
    // A relative selector at the innermost :not() level.
    const std::string text = "x" + repeated(":not(a", kDepth) + ":not(> b)" + repeated(")", kDepth);
    auto parsed = parse_selector(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message.rfind("Parse error: relative selectors are not allowed inside :not() at ", 0), 0u);
  }
}

TEST(DeepNesting, DeepSelectorsOnTheTestThread) { parse_render_and_drop_deep_selectors(); }

TEST(DeepNesting, DeepSelectorsOnASmallStack) {
  run_with_stack(256 * 1024, [] { parse_render_and_drop_deep_selectors(); });
}

// Nesting up to the limit parses; one level more is refused before any parsing, also for a text
// far deeper than the limit.
TEST(SelectorLength, TextsBeyondTheTokenLimitAreRefusedWhileTokenized) {
  const std::size_t limit = kMaxSelectorTokens;
  // "a" then ",a" pieces: 1 + 2k tokens.
  auto list = [](std::size_t tokens) { return "a" + repeated(",a", static_cast<int>((tokens - 1) / 2)); };
  struct Row {
    std::string text;
    const char* refusal;  // nullptr: parses
  };
  const Row rows[] = {
      {list(limit - 1), nullptr},
      {list(limit + 1), kSelectorTooLong},
      // The largest request: refused, not tokenized whole.
      {list(4 * 1024 * 1024 / 2), kSelectorTooLong},
      // A long string is one token.
      {"a[name='" + std::string(1024 * 1024, 'x') + "']", nullptr},
      // A lexing error before the limit is reported as such; one after it is never reached.
      {"a#" + list(limit + 1), "Lexing error: "},
      {list(limit + 1) + "#", kSelectorTooLong},
      // Nesting beyond its limit within the first tokens names the nesting.
      {"x" + repeated(":not(", static_cast<int>(limit)) + "a", kNestingTooDeep},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40) + "... (" + std::to_string(row.text.size()) + " bytes)");
    auto parsed = parse_selector(row.text);
    if (row.refusal == nullptr) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error().message.substr(0, 200);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_TRUE(parsed.error().message.starts_with(row.refusal)) << parsed.error().message.substr(0, 200);
    }
  }
}

TEST(DeepNesting, NestingBeyondTheLimitIsRefused) {
  const int limit = static_cast<int>(kMaxSelectorNesting);
  struct Row {
    int depth;
    bool accepted;
  };
#if defined(__SANITIZE_THREAD__)
  const Row rows[] = {{limit + 1, false}, {650000, false}};
#else
  const Row rows[] = {{limit, true}, {limit + 1, false}, {650000, false}};
#endif
  for (const Row& row : rows) {
    for (const char* piece : {":not(", ":has("}) {
      const std::string text = "x" + repeated(piece, row.depth) + "a" + repeated(")", row.depth);
      const std::size_t before = fresh_stacks_started();
      auto parsed = parse_selector(text);
      EXPECT_EQ(parsed.has_value(), row.accepted) << piece << row.depth;
      if (!row.accepted) {
        EXPECT_EQ(parsed.error().message, kNestingTooDeep);
        EXPECT_EQ(fresh_stacks_started(), before) << "a refused selector is not parsed";
      }
    }
  }
  // Parentheses that close in between do not add up.
  std::string siblings;
  for (int i = 0; i < limit + 10; ++i) siblings += ":not(a)";
  EXPECT_TRUE(parse_selector("x" + siblings).has_value());
  // Parentheses inside strings do not count.
  EXPECT_TRUE(parse_selector("x[name='" + repeated("(", limit + 1) + "']").has_value());
}

// The threads that carry a selector at the nesting limit stay few: each fresh stack holds
// thousands of levels.
TEST(DeepNesting, SelectorAtTheLimitNeedsFewFreshStacks) {
  const int depth = kDepth;
  const std::string text = "x" + repeated(":not(a > b", depth) + repeated(")", depth);
  std::size_t used = 0;
  run_with_stack(256 * 1024, [&] {
    const std::size_t before = fresh_stacks_started();
    auto parsed = parse_selector(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(to_text(*parsed).empty());
    used = fresh_stacks_started() - before;
  });
  ::testing::Test::RecordProperty("fresh_stacks", static_cast<int>(used));
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps fresh stacks at 1 MiB (its cost grows with stack depth) and its frames
  // are several times larger: about a hundred levels per stack.
  EXPECT_LE(used, static_cast<std::size_t>(depth) / 50);
#else
  EXPECT_LE(used, 4u);
#endif
}

TEST(DeepNesting, WithStackHeadroomCarriesAnyRecursion) {
  // 64-bit on every platform: Windows' long has 32 bits.
  std::function<std::int64_t(std::int64_t)> depth_sum = [&](std::int64_t level) -> std::int64_t {
    if (level == 0) return 0;
    return with_stack_headroom([&] { return level + depth_sum(level - 1); });
  };
  std::int64_t result = 0;
  run_with_stack(256 * 1024, [&] { result = depth_sum(200000); });
  EXPECT_EQ(result, std::int64_t{200000} * 200001 / 2);
}

}  // namespace
}  // namespace corvane::selector
