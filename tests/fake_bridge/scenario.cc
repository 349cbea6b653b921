#include "tests/fake_bridge/scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tests/fake_bridge/fake_bridge_control.h"

namespace fake_bridge {
namespace {

Element named(std::u16string role, std::u16string name) {
  Element element;
  element.role = element.role_en_US = std::move(role);
  element.name = std::move(name);
  element.states = element.states_en_US = u"enabled,visible,showing";
  return element;
}

// Bounds nest and siblings do not overlap, so a point picks out one leaf: (130, 140) lies in the
// frame, the panel and, among the leaves, just the button.
void build_scenario() {
  Element frame = named(u"frame", kScenarioTitle);
  frame.x = 100, frame.y = 80, frame.width = 400, frame.height = 300;
  Element panel = named(u"panel", u"Content");
  panel.x = 104, panel.y = 110, panel.width = 392, panel.height = 266;

  Element button = named(u"push button", u"Press Me");
  button.description = u"Presses the button";
  button.x = 120, button.y = 130, button.width = 100, button.height = 30;
  button.accessible_action = true;
  button.actions = {u"click"};

  Element greeting = named(u"text", u"Greeting");
  greeting.states = greeting.states_en_US = u"enabled,editable,focusable,visible,showing";
  greeting.x = 120, greeting.y = 170, greeting.width = 300, greeting.height = 24;
  greeting.accessible_text = true;
  greeting.text = u"Hello from the fake bridge";

  Element status = named(u"label", u"Status");
  status.x = 120, status.y = 200, status.width = 200, status.height = 20;
  status.accessible_text = true;
  status.text = u"Ready";

  Element remember = named(u"check box", u"Remember");
  remember.x = 120, remember.y = 230, remember.width = 120, remember.height = 20;
  remember.accessible_action = true;
  remember.actions = {u"click", u"toggle"};

  const ElementId root = add_element(frame);
  const ElementId content = add_element(panel);
  add_child(root, content);
  // Insertion order sets each child's position in the panel: button 0, greeting 1, status 2, check
  // box 3.
  for (const Element& child : {button, greeting, status, remember}) add_child(content, add_element(child));

  set_version_strings({.vm_version = u"17.0.99+fake",
                       .bridge_java_class_version = u"17.0.99+fake",
                       .bridge_java_dll_version = u"fake bridge dll",
                       .bridge_win_dll_version = u"fake bridge"});
  const std::uint64_t handle = make_scenario_window(kScenarioTitle);
  // With a zero handle the elements stay in the model, but no window leads to them.
  if (handle != 0) add_window({.hwnd = handle, .title = kScenarioTitle, .root = root});
}

// Written when the fake is unloaded, or at the program's exit if it never is: the references
// still live then, so that a test of a program that stops can tell that it released its snapshot
// and closed the bridge (a program killed by a signal writes nothing).
struct UnloadReport {
  std::string path;
  ~UnloadReport() {
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
      std::fprintf(file, "live references: %zu\n", live_references());
      std::fclose(file);
    }
  }
};

}  // namespace

void build_scenario_if_asked() {
  static std::once_flag once;
  const char* asked = std::getenv(kScenarioVariable);
  if (asked == nullptr || std::strcmp(asked, kScenarioName) != 0) return;
  std::call_once(once, build_scenario);
  if (const char* report = std::getenv(kReportVariable); report != nullptr && *report != '\0') {
    static UnloadReport unload{report};
  }
}

}  // namespace fake_bridge
