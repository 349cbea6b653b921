// The round-trip property that the fuzzer and the corpus test check over any
// text: tokenizing, parsing, rendering and dumping never crash, and when the
// canonical text of a parsed selector parses again, it yields the same tree
// (same dump) and the same canonical text. Trees holding a backslash in a
// string value are exempt: the canonical form writes backslashes as they are,
// so reading it back resolves them as escapes.
#ifndef CORVANE_TESTS_SELECTOR_ROUNDTRIP_PROPERTY_H_
#define CORVANE_TESTS_SELECTOR_ROUNDTRIP_PROPERTY_H_

#include <optional>
#include <string>
#include <string_view>

namespace corvane::selector {

// nullopt when the property holds, else a description of the violation.
std::optional<std::string> check_roundtrip(std::string_view text);

}  // namespace corvane::selector

#endif  // CORVANE_TESTS_SELECTOR_ROUNDTRIP_PROPERTY_H_
