// UTF-16 <-> UTF-8 conversion of bridge strings, with no dependency beyond
// the standard library, so that the Windows cross build (which has no ICU)
// compiles the runtime with the same code as every other build.
//
// All texts are UTF-8 std::strings. Every function is pure and thread-safe.
// wrapper/text.h includes this header; callers may include either.
#ifndef CORVANE_WRAPPER_UTF16_H_
#define CORVANE_WRAPPER_UTF16_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "wrapper/utf8.h"  // next_code_point, append_utf8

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

}  // namespace corvane

#endif  // CORVANE_WRAPPER_UTF16_H_
