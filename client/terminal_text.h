// Texts prepared for a terminal: control characters made visible and the
// number of columns a text takes.
//
// Texts are UTF-8 (malformed bytes count as U+FFFD). Pure functions;
// thread-safe.
#ifndef CORVANE_CLIENT_TERMINAL_TEXT_H_
#define CORVANE_CLIENT_TERMINAL_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::client {

// The text with every control character (C0, DEL, C1) written as an escape:
// \n, \r, \t, \0, a backslash itself stays as it is, and any other control
// character as \u{hex}. Everything else, non-ASCII included, stays as it is,
// so the result never breaks a line or moves the cursor.
std::string printable(std::string_view text);

// The number of terminal columns the text takes: East Asian wide and
// full-width characters take two, combining marks and format characters
// none, everything else one. Control characters must have been escaped.
std::size_t display_width(std::string_view text);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_TERMINAL_TEXT_H_
