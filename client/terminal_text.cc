#include "client/terminal_text.h"

#include <cstdint>

#include <unicode/uchar.h>

#include "wrapper/util/hex.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_control(c)) {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(c));
          out += '}';
        } else {
          append_utf8(out, c);
        }
    }
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<UChar32>(next_code_point(text, pos));
    const auto category = U_GET_GC_MASK(c);
    // The continue skips only the width: next_code_point has already moved pos past the mark, so
    // the loop still ends. An "e" followed by U+0301 takes 1 + 0 = 1 column.
    if ((category & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) != 0) continue;
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) ? 2 : 1;
  }
  return width;
}

}  // namespace corvane::client
