// UTF-8: strict validation, decoding one code point, encoding one code
// point. The one home of these for the server, the client and the wrapper;
// no dependency beyond the standard library (the Windows cross build has no
// ICU). Every function is pure and thread-safe.
#ifndef CORVANE_WRAPPER_UTF8_H_
#define CORVANE_WRAPPER_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Whether `text` is strict UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut sequence at the end.
bool is_utf8(std::string_view text);

// Decodes one code point from UTF-8 at `text[pos]`, advancing `pos`;
// malformed input yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of code point `c` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_UTF8_H_
