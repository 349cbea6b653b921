// The UTF-16 units of a bridge string field, as a std::u16string whatever the
// platform's unit type is (char16_t on Linux, wchar_t on Windows): the units
// before the first NUL, or the whole field when it has none.
#ifndef CORVANE_TESTS_BRIDGE_FIELD_UNITS_H_
#define CORVANE_TESTS_BRIDGE_FIELD_UNITS_H_

#include <cstddef>
#include <string>

#include "bridge/jab_api.h"

namespace corvane::testing_support {

template <std::size_t N>
std::u16string field_units(const jabapi::JabChar (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return std::u16string(field, field + length);  // unit by unit
}

}  // namespace corvane::testing_support

#endif  // CORVANE_TESTS_BRIDGE_FIELD_UNITS_H_
