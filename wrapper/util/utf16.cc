/*
 * Converts between UTF-16 units and UTF-8 bytes by way of single code points, which the UTF-8
 * helpers read and write. Fixed-size fields are first cut at their NUL and then take the same
 * decoding path. Broken input in either direction becomes U+FFFD instead of an error.
 */
#include "wrapper/util/utf16.h"

#include <cstring>

namespace corvane {
namespace {

constexpr bool is_lead_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_trail_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool is_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace

std::string decode_utf16(std::u16string_view units) {
  // Most bridge texts are ASCII: that prefix is one unit to one byte.
  std::size_t ascii = 0;
  while (ascii < units.size() && units[ascii] < 0x80) ++ascii;
  std::string out;
  // Three bytes for each unit after the ASCII prefix is the upper bound, as a surrogate pair takes
  // four bytes for two units.
  if (ascii != units.size()) out.reserve(units.size() + (units.size() - ascii) * 2);
  out.resize(ascii);
  for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(units[i]);
  for (std::size_t i = ascii; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (is_lead_surrogate(u) && i + 1 < units.size() && is_trail_surrogate(units[i + 1])) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (is_surrogate(u)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_fixed_utf16(const char16_t* field, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && field[n] != 0) ++n;
  return decode_utf16(std::u16string_view(field, n));
}

std::u16string encode_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = next_code_point(utf8, pos);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits, 0x3D, make 0xD83D and the
      // lower ten, 0x200, make 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace corvane
