// The fake bridge's application scenario on Windows, which a corvane-server.exe
// run as a program serves: loaded with CORVANE_FAKE_BRIDGE_SCENARIO=application
// in the environment, the fake makes a real top-level window that Win32
// enumerates, titles and reports as the one Java window, with the scenario's
// tree behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/loader.h"
#include "platform/platform.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/fake_bridge/scenario.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/access/java_windows.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

TEST(FakeScenarioWin32, IsARealWindowListedAsTheOneJavaWindow) {
  ASSERT_TRUE(platform::set_environment(fake_bridge::kScenarioVariable, fake_bridge::kScenarioName));
  auto started = JabRuntime::start();
  ASSERT_TRUE(started.has_value());
  const std::string title = decode_utf16(fake_bridge::kScenarioTitle);

  // Win32 itself knows the window under its title.
  std::vector<std::uint64_t> titled;
  platform::enumerate_windows([&](jabapi::JabHwnd window) {
    jabapi::JabChar buffer[64] = {};
    const std::int32_t length = platform::window_text(window, buffer, 64);
    if (decode_fixed_utf16(buffer, static_cast<std::size_t>(length)) == title) {
      titled.push_back(jabapi::hwnd_to_u64(window));
    }
    return true;
  });
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_TRUE(platform::is_window(jabapi::hwnd_from_u64(titled[0])));

  const std::vector<WindowEntry> java = list_java_windows(**started);
  ASSERT_EQ(java.size(), 1u);
  EXPECT_EQ(java[0].hwnd, titled[0]);
  EXPECT_EQ(java[0].title, title);

  // Behind it: the frame with its panel of four controls.
  jabapi::JOBJECT64 context = 0;
  jabapi::VmId vm = 0;
  ASSERT_NE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(titled[0]), &vm, &context), 0);
  jabapi::AccessibleContextInfo info{};
  ASSERT_NE(jabapi::GetAccessibleContextInfo(vm, context, &info), 0);
  EXPECT_EQ(decode_fixed_utf16(info.name, jabapi::MAX_STRING_SIZE), title);
  EXPECT_EQ(decode_fixed_utf16(info.role_en_US, jabapi::SHORT_STRING_SIZE), "frame");
  EXPECT_EQ(info.childrenCount, 1);
  const jabapi::JOBJECT64 panel = jabapi::GetAccessibleChildFromContext(vm, context, 0);
  ASSERT_NE(panel, 0);
  ASSERT_NE(jabapi::GetAccessibleContextInfo(vm, panel, &info), 0);
  EXPECT_EQ(info.childrenCount, 4);
  jabapi::ReleaseJavaObject(vm, panel);
  jabapi::ReleaseJavaObject(vm, context);
  EXPECT_EQ(fake_bridge::live_references(), 0u);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  started->reset();
}

}  // namespace
}  // namespace corvane
