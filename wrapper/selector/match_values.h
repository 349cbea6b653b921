// The value tests of simple selectors, apart from any node: string tests
// (`=`, `~=`, `^=`, `$=`, `*=`, plain or case-insensitive), integer
// comparisons, and the lower-cased values of a selector's case-insensitive
// tests, worked out once per search.
//
// Case-insensitive tests compare full Unicode lower-case forms (`lower_case`):
// the selector's value is lowered once (`LoweredValues`), the tested text each
// time unless the caller keeps it lowered already.
//
// Thread safety: the functions keep no state but a thread-local buffer; a
// LoweredValues is read-only once made.
#ifndef CORVANE_WRAPPER_SELECTOR_SIMPLE_MATCH_H_
#define CORVANE_WRAPPER_SELECTOR_SIMPLE_MATCH_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wrapper/selector/ast.h"

namespace corvane::selector {

// Whether `word` is one of the pieces of `haystack` cut at white space; never
// for an empty word.
bool contains_word(std::string_view haystack, std::string_view word);

// The string test `op` of `value` on `haystack`, byte for byte.
bool compare_plain(StrOp op, std::string_view haystack, std::string_view value);

// The string test `op` of `lowered` (already lower-cased) on the lower-case
// form of `haystack`.
bool match_case_insensitive(StrOp op, std::string_view haystack, const std::string& lowered);

// `v op w`.
bool compare_int(IntOp op, std::int32_t v, std::int32_t w);

// The lower-cased values of every case-insensitive plain test of a selector,
// nested selectors included, by test.
class LoweredValues {
 public:
  explicit LoweredValues(const Selector& selector);

  // The value of a case-insensitive plain test of the selector, lower-cased.
  const std::string& of(const StrTest& test) const {
    auto found = std::lower_bound(lowered_.begin(), lowered_.end(), &test,
                                  [](const auto& entry, const StrTest* wanted) { return entry.first < wanted; });
    return found->second;
  }

 private:
  std::vector<std::pair<const StrTest*, std::string>> lowered_;
};

// Calls `visit(compound)` for every compound of the selector and of the
// selectors nested in its `:has(`/`:not(`, without recursion.
template <class Visit>
void for_each_compound(const Selector& selector, Visit visit) {
  std::vector<const Selector*> pending{&selector};
  while (!pending.empty()) {
    const Selector* current = pending.back();
    pending.pop_back();
    if (current == nullptr) continue;
    auto visit_compound = [&](const CompoundSelector& compound) {
      visit(compound);
      for (const PseudoClass& pseudo : compound.pseudo_classes) {
        if (const auto* has = std::get_if<Has>(&pseudo)) pending.push_back(has->selector.get());
        if (const auto* negation = std::get_if<Not>(&pseudo)) pending.push_back(negation->selector.get());
      }
    };
    for (const ComplexSelector& alternative : current->alternatives) {
      for (const auto& entry : alternative.body) visit_compound(entry.first);
      visit_compound(alternative.last);
    }
  }
}

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_SIMPLE_MATCH_H_
