// UTF-16 <-> UTF-8 conversion of bridge strings, with no dependency beyond
// the standard library, so that the Windows cross build (which has no ICU)
// compiles the runtime with the same code as every other build.
//
// All texts are UTF-8 std::strings. Every function is pure and thread-safe.
// wrapper/text.h includes this header; callers may include either.
#ifndef CORVANE_WRAPPER_UTF16_H_
#define CORVANE_WRAPPER_UTF16_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "wrapper/utf8.h"  // next_code_point, append_utf8

namespace corvane {

// Decodes UTF-16 code units; each unpaired surrogate becomes U+FFFD.
std::string decode_utf16(std::u16string_view units);

// Decodes a fixed-size field of a bridge record: the units before the first
// NUL, or all `capacity` units when there is none.
std::string decode_fixed_utf16(const char16_t* field, std::size_t capacity);
#if defined(_WIN32)
// Bridge strings are wchar_t on Windows, where wchar_t is one UTF-16 unit.
std::string decode_fixed_utf16(const wchar_t* field, std::size_t capacity);
#endif

// Encodes UTF-8 as UTF-16 (invalid sequences become U+FFFD).
std::u16string encode_utf16(std::string_view utf8);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_UTF16_H_
