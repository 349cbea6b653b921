#include "wrapper/access/java_windows.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

std::string window_title(jabapi::JabHwnd window) {
  const std::int32_t length = platform::window_text_length(window);
  if (length <= 0) return {};
  // A title that reaches the bound is cut; the rest of it is never read.
  const std::size_t wanted = std::min(static_cast<std::size_t>(length), kMaxBridgeTextUnits);
  std::vector<jabapi::JabChar> buffer(wanted + 1, 0);
  // The count it returns is not needed: the title ends at the first NUL.
  (void)platform::window_text(window, buffer.data(), static_cast<std::int32_t>(buffer.size()));
  return decode_bridge_text(buffer.data(), buffer.size());
}

}  // namespace

std::vector<WindowEntry> list_java_windows(const JabRuntime& runtime) {
  Bridge& bridge = runtime.bridge();
  std::vector<WindowEntry> windows;
  platform::enumerate_windows([&windows, &bridge](jabapi::JabHwnd window) {
    // A window that closed meanwhile fails IsWindow and is left out.
    if (!platform::is_window(window)) return true;
    if (!bridge.IsJavaWindow(window)) return true;
    windows.push_back(WindowEntry{jabapi::hwnd_to_u64(window), window_title(window)});
    return true;
  });
  return windows;
}

bool is_java_window(const JabRuntime& runtime, std::uint64_t hwnd) {
  return runtime.bridge().IsJavaWindow(jabapi::hwnd_from_u64(hwnd)) != 0;
}

OpenedWindow open_java_window(const std::shared_ptr<JabRuntime>& runtime, std::uint64_t hwnd) {
  Bridge& bridge = runtime->bridge();
  const jabapi::JabHwnd window = jabapi::hwnd_from_u64(hwnd);
  if (!platform::is_window(window) || !bridge.IsJavaWindow(window)) {
    return NotJavaWindow{bridge.CorvaneWindowVmState(window) == jabapi::kCorvaneVmNotAnswering};
  }
  jabapi::VmId vm_id = 0;
  jabapi::JOBJECT64 context = 0;
  if (!bridge.GetAccessibleContextFromHWND(window, &vm_id, &context)) {
    return JabError(JabCallFailed{"GetAccessibleContextFromHWND", std::nullopt});
  }
  return JabObject(runtime, vm_id, context);
}

std::uint64_t root_window(const JabObject& root) {
  return jabapi::hwnd_to_u64(root.runtime()->bridge().GetHWNDFromAccessibleContext(root.vm_id(), root.object()));
}

}  // namespace corvane
