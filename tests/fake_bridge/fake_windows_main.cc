// The main of test programs whose top-level windows are the fake bridge's:
// bare numbers with no system window behind them. The platform then takes its
// windows from the functions the fake lends, on Windows as on Linux.
#include <gtest/gtest.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
  corvane::platform::answer_windows_from_lent_functions();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
