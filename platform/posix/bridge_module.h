// What the POSIX platform layer reads from the attached bridge module besides
// the window functions.
#ifndef CORVANE_PLATFORM_POSIX_BRIDGE_MODULE_H_
#define CORVANE_PLATFORM_POSIX_BRIDGE_MODULE_H_

#include <optional>
#include <string>

#include "bridge/jab_api.h"

namespace corvane::platform {

// The X display name the JVM `vm` draws on, from the module's
// corvaneGetDisplayName export, unchecked; nullopt without a module, without
// the export, when the JVM cannot be asked, or when the name is longer than
// 255 bytes.
std::optional<std::string> bridge_display_name(jabapi::VmId vm);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_POSIX_BRIDGE_MODULE_H_
