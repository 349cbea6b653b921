// Exports of libcorvane-bridge.so beyond the Java Access Bridge's entry points
// and the window functions declared in bridge/jab_api.h. Tests and tools look
// them up by name with dlsym; nothing in the server needs them. (The display
// name export, corvaneGetDisplayName, is declared in bridge/jab_api.h beside
// the window functions, as the platform layer uses it.)
//
//   std::int64_t corvaneLiveReferenceCount(jabapi::VmId vm)
//       the number of references the JVM's agent holds for all clients now,
//       or -1 when the JVM cannot be asked.
//   std::int64_t corvaneListenerCount(jabapi::VmId vm)
//       the number of property-change listeners the JVM's agent keeps on the
//       application's contexts now (one per context with a live reference),
//       or -1 when the JVM cannot be asked.
#ifndef CORVANE_LINUX_BRIDGE_NATIVE_CORVANE_BRIDGE_EXPORTS_H_
#define CORVANE_LINUX_BRIDGE_NATIVE_CORVANE_BRIDGE_EXPORTS_H_

#include <cstdint>

#include "bridge/jab_api.h"

namespace jabapi {
using CorvaneLiveReferenceCountFn = std::int64_t (*)(VmId vm);
using CorvaneListenerCountFn = std::int64_t (*)(VmId vm);
}  // namespace jabapi

#endif  // CORVANE_LINUX_BRIDGE_NATIVE_CORVANE_BRIDGE_EXPORTS_H_
