// Lower-case hexadecimal digits of a number, for escapes (\u{1b}, \u001b)
// and IPv6 groups. Header-only: the server's address code uses it without
// the text library.
#ifndef CORVANE_WRAPPER_HEX_H_
#define CORVANE_WRAPPER_HEX_H_

#include <cstdint>
#include <string>

namespace corvane {

// Appends `value` in lower-case hexadecimal without leading zeros, padded
// with zeros to at least `min_digits` digits.
inline void append_hex(std::string& out, std::uint32_t value, int min_digits = 1) {
  static constexpr char kDigits[] = "0123456789abcdef";
  int digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  if (digits < min_digits) digits = min_digits;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += shift < 32 ? kDigits[(value >> shift) & 0xF] : '0';
  }
}

}  // namespace corvane

#endif  // CORVANE_WRAPPER_HEX_H_
