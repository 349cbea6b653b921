// What the POSIX platform layer reads from the attached window functions
// besides the window functions themselves.
#ifndef CORVANE_PLATFORM_POSIX_ATTACHED_FUNCTIONS_H_
#define CORVANE_PLATFORM_POSIX_ATTACHED_FUNCTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

// The X display name the JVM `vm` draws on, from the attached display_name
// function, unchecked; nullopt with none attached, when the JVM cannot be
// asked, or when the name is longer than 255 bytes.
std::optional<std::string> attached_display_name(std::int32_t vm);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_POSIX_ATTACHED_FUNCTIONS_H_
