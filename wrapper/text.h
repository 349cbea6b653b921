// Text helpers shared by every layer: UTF-16 decoding of bridge strings, the
// quoted and list forms that every diagnostic text uses, Unicode lower-casing
// and the normalised form of role, state and action names.
//
// All texts are UTF-8 std::strings. Every function is pure and thread-safe.
#ifndef CORVANE_WRAPPER_TEXT_H_
#define CORVANE_WRAPPER_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Decodes UTF-16 code units; each unpaired surrogate becomes U+FFFD.
std::string decode_utf16(std::u16string_view units);

// Decodes a fixed-size field of a bridge record: the units before the first
// NUL, or all `capacity` units when there is none.
std::string decode_fixed_utf16(const char16_t* field, std::size_t capacity);
#if defined(_WIN32)
std::string decode_fixed_utf16(const wchar_t* field, std::size_t capacity);
#endif

// Encodes UTF-8 as UTF-16 (invalid sequences become U+FFFD).
std::u16string encode_utf16(std::string_view utf8);

// Quoted form (named so that it never competes with std::quoted through
// argument-dependent lookup): the text in double quotes; `"` and `\` escaped with a
// backslash; tab, carriage return, line feed and NUL as \t \r \n \0; other
// control, non-printable and grapheme-extending characters as \u{hex}.
std::string quoted_form(std::string_view text);

// List form: "[" + the quoted items joined by ", " + "]".
std::string list_form(const std::vector<std::string>& items);

// Full Unicode lower-case mapping (root locale, final sigma applied).
std::string lower_case(std::string_view text);

// lower_case, then every U+0020 replaced by "_". "Push Button" -> "push_button".
std::string normalise(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Decodes one code point from UTF-8 at `text[pos]`, advancing `pos`;
// malformed input yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_TEXT_H_
