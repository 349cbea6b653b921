// Window-level operations: listing the top-level windows of Java
// applications, opening the root accessible context of a window a client
// names, and finding the window of a root context.
//
// They run on the calling thread, use the platform's window functions and
// the runtime's bridge, and take no lock. The list belongs to the
// call that made it. Before the bridge is initialised (or after unloading)
// isJavaWindow answers 0, so the list is empty and every handle is rejected.
#ifndef CORVANE_WRAPPER_JAVA_WINDOWS_H_
#define CORVANE_WRAPPER_JAVA_WINDOWS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "wrapper/access/jab_error.h"
#include "wrapper/access/jab_object.h"

namespace corvane {

class JabRuntime;

struct WindowEntry {
  std::uint64_t hwnd;  // the handle's bits, unchanged
  std::string title;
};

// The live Java windows in the order the system enumerates them. Never fails.
std::vector<WindowEntry> list_java_windows(const JabRuntime& runtime);

// Whether the bridge says that the handle is a Java window (isJavaWindow).
bool is_java_window(const JabRuntime& runtime, std::uint64_t hwnd);

// The handle is not a live Java window (checked before any other bridge call).
// `silent`: the bridge's own record says that the JVM the handle names does
// not answer, so it could not say whether this is one of its windows.
struct NotJavaWindow {
  bool silent = false;
};
// NotJavaWindow, JabCallFailed "GetAccessibleContextFromHWND", or the root
// context, owned and holding `runtime`.
using OpenedWindow = std::variant<NotJavaWindow, JabError, JabObject>;
OpenedWindow open_java_window(const std::shared_ptr<JabRuntime>& runtime, std::uint64_t hwnd);

// The window handle the bridge reports for `root`, unchecked (0 if none).
std::uint64_t root_window(const JabObject& root);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_JAVA_WINDOWS_H_
