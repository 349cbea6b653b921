#include "wrapper/access/keyboard_focus.h"

#include <algorithm>
#include <thread>

#include "bridge/loader.h"
#include "wrapper/access/element_control.h"
#include "wrapper/access/jab_object.h"

namespace corvane {
namespace {

// How far up from the focus owner an element is looked for: deeper than any
// real component tree, and a guard against a parent chain that loops.
constexpr int kMaxParentSteps = 256;

constexpr std::chrono::milliseconds kFirstPause{2};
constexpr std::chrono::milliseconds kLongestPause{50};
constexpr std::chrono::milliseconds kRequestAgainAfter{250};

}  // namespace

bool focus_is_on(const std::shared_ptr<JabRuntime>& runtime, std::uint64_t window, std::int32_t vm_id,
                 std::int64_t context) {
  jabapi::VmId owner_vm = 0;
  jabapi::JOBJECT64 owner = 0;
  if (!jabapi::GetAccessibleContextWithFocus(jabapi::hwnd_from_u64(window), &owner_vm, &owner) || owner == 0) {
    return false;
  }
  JabObject current(runtime, owner_vm, owner);
  if (owner_vm != vm_id) return false;
  for (int step = 0; step < kMaxParentSteps && current.object() != 0; ++step) {
    if (jabapi::IsSameObject(vm_id, current.object(), context)) return true;
    current = JabObject(runtime, vm_id, jabapi::GetAccessibleParentFromContext(vm_id, current.object()));
  }
  return false;
}

std::expected<FocusArrival, JabError> focus_element(const std::shared_ptr<JabRuntime>& runtime,
                                                    std::uint64_t window, std::int32_t vm_id, std::int64_t context,
                                                    std::chrono::milliseconds bound) {
  if (focus_is_on(runtime, window, vm_id, context)) return FocusArrival::kArrived;
  if (auto asked = request_focus(vm_id, context); !asked) return std::unexpected(std::move(asked.error()));
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + bound;
  auto next_request = start + kRequestAgainAfter;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    if (focus_is_on(runtime, window, vm_id, context)) return FocusArrival::kArrived;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return FocusArrival::kDidNotMove;
    if (now >= next_request) {
      // A window that was not yet active when asked gives the focus, once it
      // becomes active, back to its previous owner: ask again.
      if (auto asked = request_focus(vm_id, context); !asked) return std::unexpected(std::move(asked.error()));
      next_request = now + kRequestAgainAfter;
    }
    std::this_thread::sleep_until(std::min(now + pause, deadline));
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace corvane
