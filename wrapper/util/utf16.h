// UTF-16 <-> UTF-8 conversion of bridge strings, with no dependency beyond
// the standard library, so that the Windows cross build (which has no ICU)
// compiles the runtime with the same code as every other build.
//
// All texts are UTF-8 std::strings. Every function is pure and thread-safe.
// wrapper/util/text.h includes this header; callers may include either.
#ifndef CORVANE_WRAPPER_UTF16_H_
#define CORVANE_WRAPPER_UTF16_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "wrapper/util/utf8.h"  // next_code_point, append_utf8

namespace corvane {

// Decodes UTF-16 code units; each unpaired surrogate becomes U+FFFD.
std::string decode_utf16(std::u16string_view units);

// Decodes a fixed-size field of a bridge record: the units before the first
// NUL, or all `capacity` units when there is none.
std::string decode_fixed_utf16(const char16_t* field, std::size_t capacity);
// The same for another two-byte unit type: bridge strings are wchar_t on
// Windows, where wchar_t is one UTF-16 unit. The units are copied rather than
// reinterpreted, so no char16_t lvalue aliases storage of another type.
template <typename Unit>
  requires(sizeof(Unit) == sizeof(char16_t) && !std::is_same_v<Unit, char16_t>)
std::string decode_fixed_utf16(const Unit* field, std::size_t capacity);

// Texts the bridge hands out (window titles, element names and
// descriptions, the texts of events) are read up to kMaxBridgeTextUnits
// UTF-16 units and keep fewer: one that reaches the bound is longer than the
// bridge's own fields hold, and is cut to its first kMaxBridgeTextUnits - 1
// units (never between the halves of a surrogate pair) followed by an
// ellipsis, U+2026. One title of millions of characters would otherwise make
// every answer that lists it too large to send. The element text that GetText
// reads is paged, not cut.
inline constexpr std::size_t kMaxBridgeTextUnits = 1024;
inline constexpr std::string_view kBridgeTextEllipsis = "\u2026";

// Decodes a bridge text, the units before the first NUL of the `capacity`
// units at `field` (never more than kMaxBridgeTextUnits are read), bounded as
// above.
template <typename Unit>
  requires(sizeof(Unit) == sizeof(char16_t))
std::string decode_bridge_text(const Unit* field, std::size_t capacity);

// Encodes UTF-8 as UTF-16 (invalid sequences become U+FFFD).
std::u16string encode_utf16(std::string_view utf8);

template <typename Unit>
  requires(sizeof(Unit) == sizeof(char16_t) && !std::is_same_v<Unit, char16_t>)
std::string decode_fixed_utf16(const Unit* field, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && field[n] != 0) ++n;
  std::u16string units(n, u'\0');
  if (n != 0) std::memcpy(units.data(), field, n * sizeof(Unit));
  return decode_utf16(units);
}

template <typename Unit>
  requires(sizeof(Unit) == sizeof(char16_t))
std::string decode_bridge_text(const Unit* field, std::size_t capacity) {
  const std::size_t readable = capacity < kMaxBridgeTextUnits ? capacity : kMaxBridgeTextUnits;
  std::size_t n = 0;
  while (n < readable && field[n] != 0) ++n;
  const bool cut = n == kMaxBridgeTextUnits;
  if (cut) {
    n = kMaxBridgeTextUnits - 1;
    const auto last = static_cast<char16_t>(field[n - 1]);
    if (last >= 0xD800 && last <= 0xDBFF) --n;  // a high surrogate whose partner is cut off
  }
  std::string text;
  if constexpr (std::is_same_v<Unit, char16_t>) {
    text = decode_utf16(std::u16string_view(field, n));
  } else {
    std::u16string units(n, u'\0');
    if (n != 0) std::memcpy(units.data(), field, n * sizeof(Unit));
    text = decode_utf16(units);
  }
  if (cut) text += kBridgeTextEllipsis;
  return text;
}

}  // namespace corvane

#endif  // CORVANE_WRAPPER_UTF16_H_
