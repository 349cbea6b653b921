// The platform's own window handle, text unit and key stroke, and the shape
// of the window functions a bridge library can lend the platform (see
// attach_window_functions in platform/platform.h). Small on purpose: the
// bridge ABI (bridge/jab_api.h) takes its window handle, text unit and key
// stroke from here, so the two always agree and values cross without
// conversion.
//
// Nothing here includes <windows.h>: on Windows the handle type is declared
// the way the system headers declare HWND (a pointer to the incomplete struct
// HWND__), and the text unit is WCHAR's wchar_t.
#ifndef CORVANE_PLATFORM_WINDOW_TYPES_H_
#define CORVANE_PLATFORM_WINDOW_TYPES_H_

#include <cstdint>

#if defined(_WIN32)
struct HWND__;
#endif

namespace corvane::platform {

#if defined(_WIN32)
using WindowHandle = HWND__*;  // HWND
using TextUnit = wchar_t;      // WCHAR
#else
using WindowHandle = void*;  // pointer-sized; the Linux bridge packs (vm, window) into it
using TextUnit = char16_t;
#endif
static_assert(sizeof(TextUnit) == 2, "window texts are UTF-16 code units");
static_assert(sizeof(WindowHandle) == 8, "window handles are 64-bit");

// Modifier bits of KeyStroke::modifiers.
inline constexpr std::int32_t kShift = 1;
inline constexpr std::int32_t kControl = 2;
inline constexpr std::int32_t kAlt = 4;
inline constexpr std::int32_t kMeta = 8;

// One key stroke. `virtual_key` is a Windows virtual-key code (0x1B Escape,
// 0x0D Enter, 0x41 'A', 0x70 F1, ...; 0 when the stroke only types
// `character`); `character` is the UTF-16 unit it types, or 0 for none.
struct KeyStroke {
  std::int32_t virtual_key;
  std::int32_t modifiers;
  TextUnit character;
};
static_assert(sizeof(KeyStroke) == 12);

// Mouse buttons of MouseClick::button, numbered as X11 and AWT number them.
inline constexpr std::int32_t kLeftButton = 1;
inline constexpr std::int32_t kMiddleButton = 2;
inline constexpr std::int32_t kRightButton = 3;
// The most clicks of one MouseClick (a triple click).
inline constexpr std::int32_t kMaxClickCount = 3;

// A single, double or triple click of one button at a point of the screen
// (pixels, origin at the top left of the primary screen), with the modifier
// keys (the bits of KeyStroke::modifiers) held throughout.
struct MouseClick {
  std::int32_t x;
  std::int32_t y;
  std::int32_t button;
  std::int32_t count;  // 1 to kMaxClickCount
  std::int32_t modifiers;
};
static_assert(sizeof(MouseClick) == 20);

// Window functions in C calling shape; a result of type std::int32_t that
// answers yes or no is non-zero for yes.
struct WindowFunctions {
  using EnumerateProc = std::int32_t (*)(WindowHandle window, void* user);
  // Calls proc for every top-level window in system order, stopping when it
  // returns 0.
  void (*enumerate)(EnumerateProc proc, void* user) = nullptr;
  std::int32_t (*is_window)(WindowHandle window) = nullptr;
  // Code units without the NUL.
  std::int32_t (*text_length)(WindowHandle window) = nullptr;
  // Copies at most capacity - 1 units and a NUL; returns the units copied.
  std::int32_t (*text)(WindowHandle window, TextUnit* buffer, std::int32_t capacity) = nullptr;
  // Optional (null when the library cannot): asks the window to close.
  std::int32_t (*close)(WindowHandle window) = nullptr;
  // Optional: sends the strokes, in order, to the window's keyboard focus.
  std::int32_t (*post_keys)(WindowHandle window, const KeyStroke* strokes, std::int32_t count) = nullptr;
  // Optional: clicks at a screen point inside the window, where the window's
  // toolkit would deliver a real click there.
  std::int32_t (*post_click)(WindowHandle window, const MouseClick* click) = nullptr;
  // Optional: the X display name the JVM `vm` draws on; copies at most
  // capacity - 1 bytes and a NUL and returns the whole name's length in
  // bytes, or -1 when the JVM cannot be asked.
  std::int32_t (*display_name)(std::int32_t vm, char* buffer, std::int32_t capacity) = nullptr;
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_WINDOW_TYPES_H_
