// Behaviour of the loader in a process where no bridge library was loaded.
#include <gtest/gtest.h>

#include "bridge/loader.h"
#include "tests/fake_bridge/fake_bridge_control.h"

namespace {

// Calls the wrappers while the loader holds no library and checks that they answer fixed defaults:
// -1 for the depth, the table row and some counts, 0 or null elsewhere. The fake is linked into
// the test, so its model can be set up and inspected without the loader, which is how the test
// proves that nothing was forwarded.
TEST(LoaderBeforeInitialisation, WrappersAnswerDefaultsWithoutCallingTheLibrary) {
  fake_bridge::reset();
  const std::int64_t reference = fake_bridge::reference_to(fake_bridge::add_element({}));
  const jabapi::JabHwnd window = jabapi::hwnd_from_u64(0x10);

  EXPECT_EQ(jabapi::IsJavaWindow(window), 0);
  EXPECT_EQ(jabapi::GetObjectDepth(1, reference), -1);
  EXPECT_EQ(jabapi::GetAccessibleSelectionCountFromContext(1, reference), -1);
  EXPECT_EQ(jabapi::GetAccessibleTableRow(1, reference, 0), -1);
  EXPECT_EQ(jabapi::GetAccessibleHyperlinkCount(1, reference), -1);
  EXPECT_EQ(jabapi::GetAccessibleChildFromContext(1, reference, 0), 0);
  EXPECT_EQ(jabapi::GetHWNDFromAccessibleContext(1, reference), nullptr);
  EXPECT_EQ(jabapi::GetVisibleChildrenCount(1, reference), 0);
  EXPECT_EQ(jabapi::GetEventsWaiting(), 0);
  jabapi::AccessibleContextInfo info{};
  EXPECT_EQ(jabapi::GetAccessibleContextInfo(1, reference, &info), 0);
  jabapi::ReleaseJavaObject(1, reference);

  // Nothing reached the library: the reference is still live, no call logged.
  EXPECT_TRUE(fake_bridge::is_live(reference));
  EXPECT_TRUE(fake_bridge::calls().empty());
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
}

// Not an error but a plain 0, so a caller may shut down without knowing whether initialisation
// succeeded.
TEST(LoaderBeforeInitialisation, ShutdownWithoutALibraryAnswersFalse) { EXPECT_EQ(jabapi::shutdownAccessBridge(), 0); }

}  // namespace
