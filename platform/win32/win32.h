// The single inclusion point of <windows.h> for platform/win32/, with the
// checks that the platform's handle and character types are the system's own, so values
// cross the seam without conversion.
#ifndef CORVANE_PLATFORM_WIN32_WIN32_H_
#define CORVANE_PLATFORM_WIN32_WIN32_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef STRICT
#define STRICT
#endif
#include <windows.h>  // lean (no winsock), no min/max macros, strict handle types

#include <type_traits>

#include "platform/platform.h"

static_assert(std::is_same_v<HWND, corvane::platform::WindowHandle>, "platform window handles are Win32 HWNDs");
static_assert(std::is_same_v<WCHAR, corvane::platform::TextUnit>, "platform texts are Win32 wide strings");
static_assert(sizeof(BOOL) == sizeof(std::int32_t), "Win32's BOOL is 32-bit");
static_assert(sizeof(DWORD) == sizeof(corvane::platform::ThreadId), "thread ids are 32-bit");

#endif  // CORVANE_PLATFORM_WIN32_WIN32_H_
