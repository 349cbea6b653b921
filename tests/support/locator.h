// locator: the jab.Locator of a selector, as tests write them. The in-process
// service's fake answers at once, so a locator waits for nothing unless asked
// (timeout 0); a real application needs a long wait (kLongWait), which the
// end-to-end fixture's own locator() asks for.
#ifndef CORVANE_TESTS_SUPPORT_LOCATOR_H_
#define CORVANE_TESTS_SUPPORT_LOCATOR_H_

#include <cstdint>
#include <optional>
#include <string>

#include "proto/jab.pb.h"

namespace corvane::test_support {

inline constexpr std::uint64_t kLongWait = 60000;

// An unset timeout_ms is the server's default.
inline jab::Locator locator(const std::string& selector, std::optional<std::uint64_t> timeout_ms = 0,
                            bool refresh_before_fail = false) {
  jab::Locator result;
  result.set_selector(selector);
  if (timeout_ms) result.set_timeout_ms(*timeout_ms);
  result.set_refresh_before_fail(refresh_before_fail);
  return result;
}

inline jab::Locator strict(jab::Locator locator) {
  locator.set_strict(true);
  return locator;
}

inline jab::Locator reporting_bridge_errors(jab::Locator locator) {
  locator.set_report_bridge_errors(true);
  return locator;
}

}  // namespace corvane::test_support

#endif  // CORVANE_TESTS_SUPPORT_LOCATOR_H_
