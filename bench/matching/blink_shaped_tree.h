// A 100 000-element tree shaped like a desktop accessibility tree, built in
// the fake bridge's model exactly as the Blink reference benchmark builds its
// DOM (same mulberry32 generator, same seed, same order of draws): roles for
// tag names, and the name, x, y, width and height attributes.
//
// Call build_blink_shaped_tree once, after fake_bridge::reset(); it returns
// the root element. Not thread-safe (it drives the fake's model).
#ifndef CORVANE_BENCH_MATCHING_BLINK_SHAPED_TREE_H_
#define CORVANE_BENCH_MATCHING_BLINK_SHAPED_TREE_H_

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"

namespace corvane::bench {

// JavaScript's mulberry32 with 32-bit wrap-around arithmetic.
class Mulberry32 {
 public:
  // Equal seeds give equal sequences, and the tree's shape and attributes both hang on that.
  explicit Mulberry32(std::uint32_t seed) : state_(seed) {}
  double next() {
    // The added constant is odd, so the state passes through all 2^32 values before it repeats.
    // The unsigned products below keep just their low 32 bits, as JavaScript's Math.imul does.
    state_ += 0x6D2B79F5u;
    std::uint32_t t = (state_ ^ (state_ >> 15)) * (1u | state_);
    t = (t + ((t ^ (t >> 7)) * (61u | t))) ^ t;
    // Dividing by 2^32 gives a value from 0 up to but not including 1, which between() relies on
    // to stay within its upper bound.
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
  }
  // Both ends are included, and each call uses up exactly one draw. For between(1, 4), a draw of
  // 0.99 gives floor(3.96) = 3 and so 4.
  int between(int low, int high) { return low + static_cast<int>(std::floor(next() * (high - low + 1))); }

 private:
  std::uint32_t state_;
};

// Runs of blanks yield no empty words. The adjacent literals passed in below are joined by the
// compiler, so a line needs its trailing blank to keep two words apart.
inline std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Widens char by char, which is correct for ASCII only.
inline std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Works in two passes over one random sequence: first the shape as index arrays, then the elements
// depth-first. An added, dropped or reordered draw changes everything after it. The count includes
// the root and must be at least 1.
inline fake_bridge::ElementId build_blink_shaped_tree(int count = 100000) {
  const auto tags = split_words(
      "application frame panel toolbar pushbutton label text menubar menupopup menuitem tablecell "
      "tablerow tableview list listitem tree treeitem pagetab pagetablist scrollbar slider checkbox "
      "radiobutton combobox entry statusbar dialogbox separator icon hyperlink");
  const auto plain = split_words(
      "ok cancel file edit open save close help view tools about apply add accept back forward home "
      "search print copy paste cut undo redo delete new settings options window name size color font style left "
      "right up down zoom refresh reload stop play pause list item row cell title label menu tab OK Ok");
  const auto with_x = split_words("exit export text box index next max min-x fix mix");
  Mulberry32 random(12345);

  // Shape, breadth-first.
  std::vector<int> parent(static_cast<std::size_t>(count), 0), depth(static_cast<std::size_t>(count), 0),
      first(static_cast<std::size_t>(count), -1), children(static_cast<std::size_t>(count), 0);
  int n = 1;
  for (int q = 0; n < count; ++q) {
    if (q >= n) throw std::runtime_error("tree died out");
    const int d = depth[static_cast<std::size_t>(q)];
    // The root always gets children and uses no draw here. Elsewhere the chance is 0.6 at depths 1
    // and 2, 0.24 from 3 to 11, and 0 from 12 on, where the draw is still consumed.
    if (q != 0 && random.next() >= (d < 3 ? 0.6 : d < 12 ? 0.24 : 0)) continue;
    const double r = random.next();
    const int k = r < 0.6 ? random.between(1, 4) : r < 0.9 ? random.between(5, 15) : random.between(16, 50);
    for (int i = 0; i < k && n < count; ++i, ++n) {
      parent[static_cast<std::size_t>(n)] = q;
      depth[static_cast<std::size_t>(n)] = d + 1;
      // A parent's children are numbered consecutively, so the first index and the count describe
      // them all; -1 marks a leaf.
      if (first[static_cast<std::size_t>(q)] < 0) first[static_cast<std::size_t>(q)] = n;
      ++children[static_cast<std::size_t>(q)];
    }
  }

  // Elements in document (pre-)order, drawing exactly as the DOM builder does.
  std::vector<fake_bridge::ElementId> ids(static_cast<std::size_t>(count), 0);
  struct Pending {
    int index;
    int next_child;
  };
  // The order of these statements is the order of the draws. The root skips the role draw, so it
  // uses one fewer than other elements.
  auto make = [&](int i) {
    fake_bridge::Element element;
    element.role = widen(i != 0 ? tags[static_cast<std::size_t>(random.between(0, 29))] : "application");
    element.role_en_US = element.role;
    if (random.next() < 0.1) {
      element.name = widen(with_x[static_cast<std::size_t>(random.between(0, static_cast<int>(with_x.size()) - 1))]);
    } else {
      element.name = widen(plain[static_cast<std::size_t>(random.between(0, static_cast<int>(plain.size()) - 1))]);
    }
    element.x = random.between(0, 1920);
    element.y = random.between(0, 1080);
    element.width = random.between(1, 800);
    element.height = random.between(1, 600);
    ids[static_cast<std::size_t>(i)] = fake_bridge::add_element(std::move(element));
  };
  make(0);
  std::vector<Pending> stack{{0, first[0]}};
  while (!stack.empty()) {
    // This reference dangles once push_back below reallocates the stack, so the cursor is advanced
    // before the push and top is not used after it.
    Pending& top = stack.back();
    const std::size_t at = static_cast<std::size_t>(top.index);
    // With first 5 and three children, the cursor visits 5, 6 and 7, and the entry is popped at 8.
    if (top.next_child < 0 || top.next_child >= first[at] + children[at]) {
      stack.pop_back();
      continue;
    }
    const int child = top.next_child++;
    make(child);
    fake_bridge::add_child(ids[at], ids[static_cast<std::size_t>(child)]);
    stack.push_back({child, first[static_cast<std::size_t>(child)]});
  }
  return ids[0];
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_MATCHING_BLINK_SHAPED_TREE_H_
