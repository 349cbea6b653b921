// Without a window system of its own the fake's windows are handles of the
// model, which the corvane* window exports report.
#include "tests/fake_bridge/scenario.h"

namespace fake_bridge {

std::uint64_t make_scenario_window(const std::u16string&) { return 0x5CE0; }

}  // namespace fake_bridge
