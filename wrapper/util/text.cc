/*
 * Turns UTF-8 text into forms for display and for comparison. Quoting walks the text by code point
 * and escapes what would be invisible or would merge with a neighbour; the list form quotes its
 * items the same way. Lower-casing works on bytes when the text is pure ASCII and through ICU's
 * UTF-16 strings otherwise; case folding of ASCII and name normalising build on it.
 */
#include "wrapper/util/text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "wrapper/util/hex.h"

namespace corvane {
namespace {

// Characters the quoted form writes as \u{...}: grapheme extenders, and the
// general categories of control, format, surrogate, private use, unassigned
// and separators other than the plain space.
bool needs_unicode_escape(char32_t c) {
  auto uc = static_cast<UChar32>(c);
  // Tested apart from the category, because combining marks such as U+0301 are in none of the
  // categories below, yet would attach to the character written before them, even the opening
  // quote.
  if (u_hasBinaryProperty(uc, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(uc)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // This call advances pos, so each continue below moves on to the next character. Malformed
    // bytes arrive as U+FFFD, which is written unescaped.
    char32_t c = next_code_point(text, pos);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_unicode_escape(c)) {
      out += "\\u{";
      append_hex(out, static_cast<std::uint32_t>(c));
      out += '}';
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quoted_form(items[i]);
  }
  out += "]";
  return out;
}

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  // A mapping may change the byte length, and a sigma depends on its neighbours, so bytes cannot
  // be mapped singly here. The root locale keeps the result independent of the machine's language
  // settings.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  s.toUTF8String(out);
  return out;
}

std::string fold_case(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    return lower_case(text);  // ASCII folds as it lowers
  }
  std::string out;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.foldCase(U_FOLD_CASE_DEFAULT);
  s.toUTF8String(out);
  return out;
}

std::string normalise(std::string_view text) {
  std::string out = lower_case(text);
  // Replacing by byte works because 0x20 never occurs inside a multi-byte UTF-8 sequence; tabs and
  // other white space stay.
  for (char& ch : out) {
    if (ch == ' ') ch = '_';
  }
  return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

}  // namespace corvane
