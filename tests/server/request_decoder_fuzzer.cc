// libFuzzer target: the request decoder must agree with protobuf's parser on every input, for
// every message type of the service (decoder_agreement.h), and never crash.
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/server/decoder_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto prototypes = corvane::testing_support::jab_prototypes();
  google::protobuf::LogSilencer silence_protobuf;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& prototype : prototypes) {
    const auto result = corvane::testing_support::compare_with_protobuf(*prototype, bytes);
    if (result.agreement == corvane::testing_support::Agreement::Disagree) {
      std::fprintf(stderr, "%s\n", result.detail.c_str());
      std::abort();
    }
  }
  return 0;
}
