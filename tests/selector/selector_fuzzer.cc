// libFuzzer target: any byte string through tokenize, parse, canonical text
// and dump; aborts when the round-trip property fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "roundtrip_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto violation = corvane::selector::check_roundtrip(text)) {
    std::fprintf(stderr, "round-trip property violated: %s\n", violation->c_str());
    std::abort();
  }
  return 0;
}
