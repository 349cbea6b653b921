// Thread stacks on Windows: bounds from GetCurrentThreadStackLimits, threads
// of a chosen stack size from CreateThread.
#include <malloc.h>

#include "platform/win32/win32.h"

namespace corvane::platform {
namespace {

// The bottom of the reserved range holds the guard page and the room the
// system keeps for handling a stack overflow; none of it is usable.
constexpr std::uintptr_t kStackGuardBytes = 64 * 1024;

struct NewThreadCall {
  void (*body)(void*);
  void* context;
};

DWORD WINAPI run_new_thread_call(void* argument) {
  auto* call = static_cast<NewThreadCall*>(argument);
  call->body(call->context);
  return 0;
}

}  // namespace

std::optional<StackBounds> current_stack_bounds() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  if (high <= low + kStackGuardBytes) return std::nullopt;
  return StackBounds{static_cast<std::uintptr_t>(low) + kStackGuardBytes, static_cast<std::uintptr_t>(high)};
}

bool run_on_new_thread(void (*body)(void*), void* context, std::size_t stack_size) {
  NewThreadCall call{body, context};
  HANDLE thread =
      CreateThread(nullptr, stack_size, &run_new_thread_call, &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

void limit_allocator_arenas() {}

void release_free_memory() {
  // The C runtime's heap gives its free blocks back; the process heap decommits what it can.
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace corvane::platform
