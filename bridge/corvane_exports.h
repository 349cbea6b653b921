// The corvane* exports of a bridge library (our Linux access bridge and the
// fake bridge of the tests; see the end of bridge/jab_api.h): the one place
// that knows their names. The Windows bridge has none of them; there Win32
// answers the window functions.
#ifndef CORVANE_BRIDGE_CORVANE_EXPORTS_H_
#define CORVANE_BRIDGE_CORVANE_EXPORTS_H_

#include "platform/platform.h"

namespace jabapi {

// The window functions `module` exports, looked up by name, for
// platform::attach_window_functions; a slot is null where the module lacks
// the export (a null module has none).
corvane::platform::WindowFunctions corvane_window_functions(corvane::platform::LibraryHandle module);

}  // namespace jabapi

#endif  // CORVANE_BRIDGE_CORVANE_EXPORTS_H_
