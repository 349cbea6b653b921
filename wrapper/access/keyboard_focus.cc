#include "wrapper/access/keyboard_focus.h"

#include <algorithm>
#include <thread>

#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_object.h"
#include "wrapper/access/jab_runtime.h"

namespace corvane {
namespace {

// How far up from the focus owner an element is looked for: deeper than any
// real component tree, and a guard against a parent chain that loops.
constexpr int kMaxParentSteps = 256;

constexpr std::chrono::milliseconds kFirstPause{2};
constexpr std::chrono::milliseconds kLongestPause{50};
constexpr std::chrono::milliseconds kRequestAgainAfter{250};

}  // namespace

namespace {

std::optional<JabObject> focus_owner_of(const std::shared_ptr<JabRuntime>& runtime, std::uint64_t window) {
  jabapi::VmId owner_vm = 0;
  jabapi::JOBJECT64 owner = 0;
  if (!runtime->bridge().GetAccessibleContextWithFocus(jabapi::hwnd_from_u64(window), &owner_vm, &owner) ||
      owner == 0) {
    return std::nullopt;
  }
  return JabObject(runtime, owner_vm, owner);
}

}  // namespace

bool focus_is_on(const JabObject& element, std::uint64_t window) {
  const std::shared_ptr<JabRuntime>& runtime = element.runtime();
  Bridge& bridge = runtime->bridge();
  const std::int32_t vm_id = element.vm_id();
  std::optional<JabObject> owner = focus_owner_of(runtime, window);
  if (!owner || owner->vm_id() != vm_id) return false;
  JabObject current = std::move(*owner);
  for (int step = 0; step < kMaxParentSteps && current.object() != 0; ++step) {
    if (bridge.IsSameObject(vm_id, current.object(), element.object())) return true;
    current = JabObject(runtime, vm_id, bridge.GetAccessibleParentFromContext(vm_id, current.object()));
  }
  return false;
}

std::optional<JabObject> focus_owner(const JabObject& root) {
  const jabapi::JabHwnd window = root.runtime()->bridge().GetHWNDFromAccessibleContext(root.vm_id(), root.object());
  if (window == nullptr) return std::nullopt;
  return focus_owner_of(root.runtime(), jabapi::hwnd_to_u64(window));
}

std::expected<FocusArrival, JabError> focus_element(const JabObject& element, std::uint64_t window,
                                                    std::chrono::milliseconds bound) {
  if (focus_is_on(element, window)) return FocusArrival::kArrived;
  if (auto asked = request_focus(element); !asked) return std::unexpected(std::move(asked.error()));
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + bound;
  auto next_request = start + kRequestAgainAfter;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    if (focus_is_on(element, window)) return FocusArrival::kArrived;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return FocusArrival::kDidNotMove;
    if (now >= next_request) {
      // A window that was not yet active when asked gives the focus, once it
      // becomes active, back to its previous owner: ask again.
      if (auto asked = request_focus(element); !asked) return std::unexpected(std::move(asked.error()));
      next_request = now + kRequestAgainAfter;
    }
    std::this_thread::sleep_until(std::min(now + pause, deadline));
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace corvane
