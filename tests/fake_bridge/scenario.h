// A model the fake builds for itself when a program (not a test, which builds
// its own) loads it with CORVANE_FAKE_BRIDGE_SCENARIO=application in its
// environment: one Java window titled kScenarioTitle over a small Swing-like
// tree, so that a whole corvane-server run as a separate process (natively,
// or as corvane-server.exe under Wine) has something to serve.
//
// The tree (role, name; text and actions where it has them):
//   frame "Corvane Fake Application"
//     panel "Content"
//       push button "Press Me"        actions: click
//       text "Greeting"               text: "Hello from the fake bridge"
//       label "Status"                text: "Ready"
//       check box "Remember"          actions: click, toggle
//
// The window is a real top-level window on Windows (a hidden one, owned by a
// thread of the fake that takes its messages) and a handle of the model
// alone elsewhere, where the window exports answer from the model.
#ifndef CORVANE_TESTS_FAKE_BRIDGE_SCENARIO_H_
#define CORVANE_TESTS_FAKE_BRIDGE_SCENARIO_H_

#include <cstdint>
#include <string>

namespace fake_bridge {

inline constexpr const char* kScenarioVariable = "CORVANE_FAKE_BRIDGE_SCENARIO";
inline constexpr const char* kScenarioName = "application";
inline constexpr const char16_t* kScenarioTitle = u"Corvane Fake Application";
// With the scenario: a file the fake writes "live references: N" to when it is unloaded (or the
// program exits without unloading it).
inline constexpr const char* kReportVariable = "CORVANE_FAKE_BRIDGE_REPORT";

// Builds the scenario once per process when the variable names it; called by
// Windows_run without the model's lock held.
void build_scenario_if_asked();

// A window handle for the scenario's window titled `title`; 0 when none could
// be made. One implementation per platform (scenario_window_*.cc).
std::uint64_t make_scenario_window(const std::u16string& title);

}  // namespace fake_bridge

#endif  // CORVANE_TESTS_FAKE_BRIDGE_SCENARIO_H_
