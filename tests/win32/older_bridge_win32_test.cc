// A bridge library that lacks getEventsWaiting, the last entry point in load
// order (an older bridge), installed under the real name beside this test:
// the loader finds it by name, resolves the 95 names before it, refuses it
// without calling Windows_run, and the runtime reports the failed
// initialisation.
#include <gtest/gtest.h>

#include <variant>

#include "bridge/loader.h"
#include "platform/platform.h"
#include "wrapper/access/jab_runtime.h"

namespace corvane {
namespace {

// The library's own count of Windows_run calls, read through its C probe
// (this test does not link the library: the loader is its only user).
int windows_run_calls() {
  platform::LibraryHandle library = platform::load_library("WINDOWSACCESSBRIDGE-64");
  if (library == nullptr) return -1;
  auto probe = reinterpret_cast<int (*)()>(platform::find_symbol(library, "fakeBridgeWindowsRunCalls"));
  const int calls = probe != nullptr ? probe() : -1;
  platform::free_library(library);
  return calls;
}

TEST(Win32OlderBridge, TheLibraryIsThereButLacksTheLastEntryPoint) {
  platform::LibraryHandle library = platform::load_library("WINDOWSACCESSBRIDGE-64");
  ASSERT_NE(library, nullptr);
  EXPECT_NE(platform::find_symbol(library, "Windows_run"), nullptr);
  EXPECT_NE(platform::find_symbol(library, "getCaretLocation"), nullptr);
  EXPECT_EQ(platform::find_symbol(library, "getEventsWaiting"), nullptr);
  platform::free_library(library);
}

TEST(Win32OlderBridge, LoaderRefusesItWithoutRunningIt) {
  EXPECT_EQ(jabapi::initializeAccessBridge(), 0);
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  EXPECT_EQ(windows_run_calls(), 0);
  EXPECT_EQ(jabapi::GetObjectDepth(1, 0x1000), -1);
  EXPECT_EQ(jabapi::GetEventsWaiting(), 0);
}

TEST(Win32OlderBridge, RuntimeStartFailsWithTheInitialisationCause) {
  auto started = JabRuntime::start();
  ASSERT_FALSE(started.has_value());
  ASSERT_TRUE(std::holds_alternative<RuntimeInitError>(started.error()));
  EXPECT_TRUE(std::holds_alternative<InitializeAccessBridgeFailed>(std::get<RuntimeInitError>(started.error()).cause));
  EXPECT_EQ(windows_run_calls(), 0);
}

}  // namespace
}  // namespace corvane
