// Elements of the fake bridge's desktop (tests/fake_bridge), as the service's
// tests build them: a role and a name with the states given in both the
// localized and the en_US form, placed where a test says or, for one that
// shows, at one place on the screen that every act accepts.
#ifndef CORVANE_TESTS_SUPPORT_FAKE_ELEMENTS_H_
#define CORVANE_TESTS_SUPPORT_FAKE_ELEMENTS_H_

#include <cstdint>
#include <string>
#include <utility>

#include "tests/fake_bridge/fake_bridge_control.h"

namespace corvane::test_support {

inline fake_bridge::Element element(std::u16string role, std::u16string name, std::u16string states = u"enabled") {
  fake_bridge::Element made;
  made.role = made.role_en_US = std::move(role);
  made.name = std::move(name);
  made.states = made.states_en_US = std::move(states);
  return made;
}

inline fake_bridge::Element placed(fake_bridge::Element made, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height) {
  made.x = x;
  made.y = y;
  made.width = width;
  made.height = height;
  return made;
}

// Showing on the screen with a place, so that acts find it actionable.
inline fake_bridge::Element showing(std::u16string role, std::u16string name, std::u16string states = u"enabled") {
  return placed(element(std::move(role), std::move(name), states + u",showing"), 10, 10, 100, 20);
}

// Adds `child` under `parent`; its id.
inline fake_bridge::ElementId add(fake_bridge::ElementId parent, fake_bridge::Element child) {
  const fake_bridge::ElementId id = fake_bridge::add_element(std::move(child));
  fake_bridge::add_child(parent, id);
  return id;
}

}  // namespace corvane::test_support

#endif  // CORVANE_TESTS_SUPPORT_FAKE_ELEMENTS_H_
