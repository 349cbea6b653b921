// The platform-independent parts of screen capture: clipping and the form of
// a local X display name.
#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace corvane::platform {
namespace {

// Checks and trims capture input by pure computation, without asking the system. A display name is
// judged by its form alone, each numeric part being one to nine ASCII digits, which keeps its
// value within 32 bits. Clipping intersects two rectangles and reports no overlap as zero width
// and height.
bool is_short_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_local_display_name(std::string_view name) {
  if (name.empty() || name.front() != ':') return false;
  name.remove_prefix(1);
  // Only the first dot splits, so ":0.0.1" fails on "0.1" and ":0." on its empty part.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return is_short_number(name);
  return is_short_number(name.substr(0, dot)) && is_short_number(name.substr(dot + 1));
}

ScreenRect clip_to_screen(ScreenRect rect, ScreenRect screen) {
  // 64-bit arithmetic: x + width may pass the 32-bit range.
  const std::int64_t left = std::max<std::int64_t>(rect.x, screen.x);
  const std::int64_t top = std::max<std::int64_t>(rect.y, screen.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{rect.x} + std::max(rect.width, 0),
                                                    std::int64_t{screen.x} + std::max(screen.width, 0));
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rect.y} + std::max(rect.height, 0),
                                                     std::int64_t{screen.y} + std::max(screen.height, 0));
  if (right <= left || bottom <= top)
    return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), 0, 0};
  return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

}  // namespace corvane::platform
