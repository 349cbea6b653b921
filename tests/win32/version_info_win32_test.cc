// version_info on Windows, where the bridge's getVersionInfo is declared to
// return BOOL but defined to return nothing: its result is whatever the
// register held, so success is judged by a filled record (a non-empty
// VMversion), and the returned value is ignored either way.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

#include "bridge/loader.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_runtime.h"

namespace corvane {
namespace {

class Win32VersionInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_bridge::reset();
    auto started = JabRuntime::start();
    ASSERT_TRUE(started.has_value());
    runtime_ = std::move(*started);
    element_.emplace(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(fake_bridge::add_element({})));
  }
  void TearDown() override {
    element_.reset();
    runtime_.reset();
  }

  // Any element of the fake's JVM: version_info asks about its JVM.
  const JabObject& element() const { return *element_; }

  std::shared_ptr<JabRuntime> runtime_;
  std::optional<JabObject> element_;
};

bool failed_as_get_version_info(const std::expected<VersionTexts, JabError>& result) {
  if (result.has_value() || !std::holds_alternative<JabCallFailed>(result.error())) return false;
  const auto& failure = std::get<JabCallFailed>(result.error());
  return failure.jab_call == "GetVersionInfo" && !failure.context.has_value();
}

TEST_F(Win32VersionInfo, AFilledRecordIsSuccess) {
  fake_bridge::set_version_strings({.vm_version = u"17.0.9",
                                    .bridge_java_class_version = u"class",
                                    .bridge_java_dll_version = u"dll",
                                    .bridge_win_dll_version = u"win"});
  auto versions = version_info(element());
  ASSERT_TRUE(versions.has_value());
  EXPECT_EQ(versions->vm_version, "17.0.9");
  EXPECT_EQ(versions->bridge_win_dll_version, "win");
}

TEST_F(Win32VersionInfo, AnEmptyVmVersionIsFailureEvenWhenTheCallSaidTrue) {
  // The fake answers TRUE and fills the other fields: only the record counts.
  fake_bridge::set_version_strings({.vm_version = u"",
                                    .bridge_java_class_version = u"class",
                                    .bridge_java_dll_version = u"dll",
                                    .bridge_win_dll_version = u"win"});
  EXPECT_TRUE(failed_as_get_version_info(version_info(element())));
}

TEST_F(Win32VersionInfo, AFailedCallLeavesTheRecordEmptyAndFails) {
  fake_bridge::set_version_strings({.vm_version = u"17.0.9"});
  ASSERT_TRUE(fake_bridge::fail_always("getVersionInfo"));
  EXPECT_TRUE(failed_as_get_version_info(version_info(element())));
}

}  // namespace
}  // namespace corvane
