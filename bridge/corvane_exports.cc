#include "bridge/corvane_exports.h"

#include <type_traits>

#include "bridge/jab_api.h"

namespace jabapi {
namespace {

namespace platform = corvane::platform;

// The export types are the platform's window function types.
static_assert(std::is_same_v<CorvaneEnumWindowsFn, decltype(platform::WindowFunctions::enumerate)>);
static_assert(std::is_same_v<CorvaneIsWindowFn, decltype(platform::WindowFunctions::is_window)>);
static_assert(std::is_same_v<CorvaneGetWindowTextLengthFn, decltype(platform::WindowFunctions::text_length)>);
static_assert(std::is_same_v<CorvaneGetWindowTextFn, decltype(platform::WindowFunctions::text)>);
static_assert(std::is_same_v<CorvaneCloseWindowFn, decltype(platform::WindowFunctions::close)>);
static_assert(std::is_same_v<CorvanePostKeysFn, decltype(platform::WindowFunctions::post_keys)>);
static_assert(std::is_same_v<CorvanePostClickFn, decltype(platform::WindowFunctions::post_click)>);
static_assert(std::is_same_v<CorvaneGetDisplayNameFn, decltype(platform::WindowFunctions::display_name)>);

// Fn is deduced from the slot, so the cast takes whatever type the slot has. Nothing checks that
// the name belongs to it: the asserts above compare only types, so each name must be paired with
// its slot by hand.
template <class Fn>
void look_up(platform::LibraryHandle module, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(platform::find_symbol(module, name));
}

}  // namespace

platform::WindowFunctions corvane_window_functions(platform::LibraryHandle module) {
  platform::WindowFunctions functions;
  if (module == nullptr) return functions;
  look_up(module, "corvaneEnumWindows", functions.enumerate);
  look_up(module, "corvaneIsWindow", functions.is_window);
  look_up(module, "corvaneGetWindowTextLength", functions.text_length);
  look_up(module, "corvaneGetWindowText", functions.text);
  look_up(module, "corvaneCloseWindow", functions.close);
  look_up(module, "corvanePostKeys", functions.post_keys);
  look_up(module, "corvanePostClick", functions.post_click);
  look_up(module, "corvaneGetDisplayName", functions.display_name);
  return functions;
}

}  // namespace jabapi
