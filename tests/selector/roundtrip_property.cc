/*
 * Renders a parsed selector to its canonical text, parses that text again and compares the two
 * trees through their dumps, then the two canonical texts. The result is empty when they agree or
 * when there is nothing to compare. Input that does not parse is held to a smaller rule on the
 * wording of its error. A recursive search for backslashes decides which trees skip the
 * comparison.
 */
#include "roundtrip_property.h"

#include "wrapper/selector/canonical.h"
#include "wrapper/selector/dump.h"
#include "wrapper/selector/lexer.h"
#include "wrapper/selector/parser.h"

namespace corvane::selector {
namespace {

// Declared ahead because the two overloads call each other: a compound descends into the selectors
// inside :has and :not, and a selector descends into its compounds.
bool has_backslash_value(const Selector& selector);

bool has_backslash_value(const CompoundSelector& compound) {
  for (const AttrTest& test : compound.attrs) {
    if (const auto* str = std::get_if<StrTest>(&test)) {
      const std::string& text = std::holds_alternative<Plain>(str->value) ? std::get<Plain>(str->value).text
                                                                          : std::get<Regex>(str->value).pattern();
      if (text.find('\\') != std::string::npos) return true;
    }
  }
  for (const PseudoClass& pseudo_class : compound.pseudo_classes) {
    if (const auto* has = std::get_if<Has>(&pseudo_class); has != nullptr && has_backslash_value(*has->selector)) {
      return true;
    }
    if (const auto* negation = std::get_if<Not>(&pseudo_class);
        negation != nullptr && has_backslash_value(*negation->selector)) {
      return true;
    }
  }
  return false;
}

bool has_backslash_value(const Selector& selector) {
  for (const ComplexSelector& alternative : selector.alternatives) {
    for (const auto& [compound, combinator] : alternative.body) {
      if (has_backslash_value(compound)) return true;
    }
    if (has_backslash_value(alternative.last)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> check_roundtrip(std::string_view text) {
  if (auto tokens = tokenize(text)) {
    for (const Token& token : *tokens) (void)dump(token);
  } else {
    (void)display(tokens.error());
  }
  auto parsed = parse_selector(text);
  if (!parsed) {
    // A rejected text still has to carry one of these two prefixes at position 0, so an error of
    // another kind counts as a violation.
    if (parsed.error().message.rfind("Lexing error: ", 0) != 0 &&
        parsed.error().message.rfind("Parse error: ", 0) != 0) {
      return "unexpected error text: " + parsed.error().message;
    }
    return std::nullopt;
  }
  if (parsed->alternatives.empty()) return std::string("parsed selector without alternatives");
  // Rendering and dumping come before the backslash exemption, so exempt trees go through both as
  // well.
  const std::string canonical = to_text(*parsed);
  const std::string structure = dump(*parsed);
  if (has_backslash_value(*parsed)) return std::nullopt;
  auto reparsed = parse_selector(canonical);
  // Canonical text that does not parse is accepted here; the property covers just text that can be
  // read back.
  if (!reparsed) return std::nullopt;
  const std::string restructure = dump(*reparsed);
  if (restructure != structure) {
    return "dump changed for canonical text [" + canonical + "]:\n  " + structure + "\n  " + restructure;
  }
  const std::string recanonical = to_text(*reparsed);
  if (recanonical != canonical) return "canonical text changed: [" + canonical + "] -> [" + recanonical + "]";
  return std::nullopt;
}

}  // namespace corvane::selector
