// The property that the request decoder and protobuf's own parser agree on one input, shared by
// the differential test and the libFuzzer target.
//
// Both accept and yield equal messages (protobuf's unknown fields aside), both refuse, or the
// decoder refuses by design what protobuf takes: a known field with the wrong wire type (protobuf
// keeps it as an unknown field), a varint whose tenth byte carries more than the 64th bit
// (protobuf drops the excess), a key above 32 bits (protobuf truncates it), and nesting limits
// that are counted differently. Anything else is a disagreement. An accepted input must also
// survive a round trip: its re-encoding decodes to an equal message.
#pragma once

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing_support {

enum class Agreement { BothAccept, BothRefuse, DeliberateStrictness, Disagree };

struct AgreementResult {
  Agreement agreement;
  std::string detail;  // the decoder's cause for refusals, what differs for a disagreement
};

AgreementResult compare_with_protobuf(const google::protobuf::Message& prototype, std::string_view bytes);

// One empty message of every type of package jab that has fields, and Empty.
std::vector<std::unique_ptr<google::protobuf::Message>> jab_prototypes();

}  // namespace corvane::testing_support
