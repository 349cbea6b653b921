// On Windows the server asks Win32 for the top-level windows, so the
// scenario's window is a real one: made by a thread of the fake that then
// takes its messages for as long as the process runs (GetWindowTextW from
// another thread is answered by that thread).
#include <future>
#include <string>
#include <thread>

#include "bridge/jab_api.h"
#include "platform/platform.h"
#include "platform/win32/test_support.h"
#include "tests/fake_bridge/scenario.h"

namespace fake_bridge {

std::uint64_t make_scenario_window(const std::u16string& title) {
  std::promise<std::uint64_t> made;
  std::future<std::uint64_t> handle = made.get_future();
  std::thread([made = std::move(made), title]() mutable {
    corvane::platform::create_message_queue();
    const std::wstring wide(title.begin(), title.end());
    corvane::platform::win32_test::TestWindow window(wide);
    made.set_value(jabapi::hwnd_to_u64(window.handle()));
    if (window.handle() == nullptr) return;
    while (corvane::platform::get_message() > 0) {
    }
  }).detach();
  return handle.get();
}

}  // namespace fake_bridge
