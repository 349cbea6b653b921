// Top-level windows answered by the window functions a library lent the
// platform (see attach_window_functions in platform/platform.h): what the
// Linux platform layer always answers, and what the Windows one answers once
// a test program asks it to (answer_windows_from_lent_functions). No system
// headers: the same code serves both.
//
// Thread safety: every function may be called from any thread.
#ifndef CORVANE_PLATFORM_LENT_WINDOWS_H_
#define CORVANE_PLATFORM_LENT_WINDOWS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/window_types.h"

namespace corvane::platform::lent {

// Replaces the functions attached before. Without enumerate, is_window,
// text_length and text there are no windows; display_name is kept either way.
void attach(const WindowFunctions& functions);
void detach();

// As the platform functions of the same names, answered by the attached
// functions; with none attached there are no windows, and closing, posting
// keys or clicking fails.
void enumerate_windows(const std::function<bool(WindowHandle)>& visit);
bool is_window(WindowHandle window);
std::int32_t window_text_length(WindowHandle window);
std::int32_t window_text(WindowHandle window, TextUnit* buffer, std::int32_t capacity);
bool close_window(WindowHandle window);
bool post_keys(WindowHandle window, std::span<const KeyStroke> strokes);
bool post_click(WindowHandle window, const MouseClick& click);

// The X display name the JVM `vm` draws on, from the attached display_name
// function, unchecked; nullopt with none attached, when the JVM cannot be
// asked, or when the name is longer than 255 bytes.
std::optional<std::string> display_name(std::int32_t vm);

}  // namespace corvane::platform::lent

#endif  // CORVANE_PLATFORM_LENT_WINDOWS_H_
