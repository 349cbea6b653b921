// Text helpers shared by every layer: UTF-16 decoding of bridge strings (from
// wrapper/util/utf16.h, which needs no ICU), the quoted and list forms that every diagnostic text uses, Unicode
// lower-casing and case folding and the normalised form of role, state and action names.
//
// All texts are UTF-8 std::strings. Every function is pure and thread-safe.
#ifndef CORVANE_WRAPPER_TEXT_H_
#define CORVANE_WRAPPER_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/util/utf16.h"  // decode_utf16, decode_fixed_utf16, encode_utf16, next_code_point

namespace corvane {

// Quoted form (named so that it never competes with std::quoted through
// argument-dependent lookup): the text in double quotes; `"` and `\` escaped with a
// backslash; tab, carriage return, line feed and NUL as \t \r \n \0; other
// control, non-printable and grapheme-extending characters as \u{hex}.
std::string quoted_form(std::string_view text);

// List form: "[" + the quoted items joined by ", " + "]".
std::string list_form(const std::vector<std::string>& items);

// Full Unicode lower-case mapping (root locale, final sigma applied).
std::string lower_case(std::string_view text);

// Full Unicode case folding (the default mapping, not the Turkic one): two
// texts that differ only in case fold to the same text ("STRASSE" and
// "Straße" both give "strasse").
std::string fold_case(std::string_view text);

// lower_case, then every U+0020 replaced by "_". "Push Button" -> "push_button".
std::string normalise(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_TEXT_H_
