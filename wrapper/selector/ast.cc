#include "wrapper/selector/ast.h"

#include <re2/re2.h>

namespace corvane::selector {

const std::string& Regex::pattern() const { return regex->pattern(); }

namespace {

// Moves the boxed selectors of `Has` and `Not` found directly in `selector`
// (not deeper) onto `pending`.
void detach_nested(Selector& selector, std::vector<std::unique_ptr<Selector>>& pending) {
  auto detach_from = [&pending](CompoundSelector& compound) {
    for (PseudoClass& pseudo_class : compound.pseudo_classes) {
      if (auto* has = std::get_if<Has>(&pseudo_class); has != nullptr && has->selector) {
        pending.push_back(std::move(has->selector));
      } else if (auto* negation = std::get_if<Not>(&pseudo_class); negation != nullptr && negation->selector) {
        pending.push_back(std::move(negation->selector));
      }
    }
  };
  for (ComplexSelector& alternative : selector.alternatives) {
    for (auto& [compound, combinator] : alternative.body) detach_from(compound);
    detach_from(alternative.last);
  }
}

}  // namespace

Selector::~Selector() {
  std::vector<std::unique_ptr<Selector>> pending;
  detach_nested(*this, pending);
  while (!pending.empty()) {
    std::unique_ptr<Selector> next = std::move(pending.back());
    pending.pop_back();
    detach_nested(*next, pending);
    // `next` now holds no nested selector, so its destructor stays shallow.
  }
}

Selector& Selector::operator=(Selector&& other) noexcept {
  if (this != &other) {
    // The old tree moves into a local that dies after the assignment, because `other` may sit
    // inside it: in `s = std::move(*has->selector)` with `has` somewhere in `s`, `other` must stay
    // alive until its alternatives are taken.
    Selector previous(std::move(*this));
    alternatives = std::move(other.alternatives);
  }
  return *this;
}

bool is_relative(const ComplexSelector& selector) {
  if (selector.head.has_value()) return true;
  auto has_scope = [](const CompoundSelector& compound) {
    for (const PseudoClass& pseudo_class : compound.pseudo_classes) {
      if (std::holds_alternative<Scope>(pseudo_class)) return true;
    }
    return false;
  };
  for (const auto& [compound, combinator] : selector.body) {
    if (has_scope(compound)) return true;
  }
  return has_scope(selector.last);
}

}  // namespace corvane::selector
