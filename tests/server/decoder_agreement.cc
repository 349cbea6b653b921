#include "tests/server/decoder_agreement.h"

#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <span>

#include "proto/jab.pb.h"
#include "server/request_decoder.h"

namespace corvane::testing_support {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Nine continued bytes carry 63 bits, leaving one bit of 64 for the tenth, so a final byte of 0x02
// to 0x7f overflows: nine 0xff and then 0x02, for instance. Every offset is tried without parsing
// fields, so a match means something only once the decoder has reported InvalidVarint.
bool has_overflowing_varint(std::string_view bytes) {
  for (std::size_t start = 0; start + 10 <= bytes.size(); ++start) {
    bool continued = true;
    for (std::size_t k = 0; k < 9 && continued; ++k) continued = static_cast<std::uint8_t>(bytes[start + k]) >= 0x80;
    const auto last = static_cast<std::uint8_t>(bytes[start + 9]);
    if (continued && last >= 0x02 && last < 0x80) return true;
  }
  return false;
}

bool is_deliberate_strictness(const DecodeError& error, std::string_view bytes) {
  switch (error.failure) {
    case DecodeFailure::WrongWireType:
    case DecodeFailure::InvalidKeyValue:
    case DecodeFailure::RecursionLimitReached:
      return true;
    case DecodeFailure::InvalidVarint:
      return has_overflowing_varint(bytes);
    default:
      return false;
  }
}

// The cause alone, so that summaries group alike refusals.
std::string cause_of(const DecodeError& error) {
  // Works on a copy, so the caller's error keeps its location. The fixed prefix is cut by length
  // and must match what display writes.
  DecodeError cause = error;
  cause.location.clear();
  return display(cause).substr(std::string("failed to decode Protobuf message: ").size());
}

}  // namespace

AgreementResult compare_with_protobuf(const Message& prototype, std::string_view bytes) {
  std::unique_ptr<Message> ours(prototype.New());
  std::unique_ptr<Message> theirs(prototype.New());
  const auto decoded = decode_message(as_bytes(bytes), *ours);
  // protobuf takes the size as an int, so the input must be no longer than an int can count.
  const bool parsed = theirs->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  const std::string type = prototype.GetDescriptor()->name();

  if (decoded) {
    // Checked even when protobuf refuses the input: whatever the decoder accepts must survive
    // encoding and decoding again.
    const std::string again = ours->SerializeAsString();
    std::unique_ptr<Message> round_trip(prototype.New());
    if (!decode_message(as_bytes(again), *round_trip) || !MessageDifferencer::Equals(*ours, *round_trip)) {
      return {Agreement::Disagree, type + ": the re-encoding of " + ours->ShortDebugString() + " differs"};
    }
  }
  if (decoded && parsed) {
    // protobuf keeps unknown fields and the differencer compares them, so they are dropped to
    // compare known fields only.
    theirs->DiscardUnknownFields();
    if (!MessageDifferencer::Equals(*ours, *theirs)) {
      return {Agreement::Disagree,
              type + ": decoded " + ours->ShortDebugString() + " but protobuf parsed " + theirs->ShortDebugString()};
    }
    return {Agreement::BothAccept, ""};
  }
  if (!decoded && !parsed) return {Agreement::BothRefuse, cause_of(decoded.error())};
  if (decoded) return {Agreement::Disagree, type + ": only the decoder accepts, as " + ours->ShortDebugString()};
  // Here the decoder has refused and protobuf has accepted; the other three combinations have
  // returned.
  if (is_deliberate_strictness(decoded.error(), bytes)) {
    return {Agreement::DeliberateStrictness, cause_of(decoded.error())};
  }
  return {Agreement::Disagree, type + ": only protobuf accepts; the decoder says " + display(decoded.error())};
}

std::vector<std::unique_ptr<Message>> jab_prototypes() {
  std::vector<std::unique_ptr<Message>> result;
  result.push_back(std::make_unique<jab::Locator>());
  result.push_back(std::make_unique<jab::RaceRequest>());
  result.push_back(std::make_unique<jab::DoActionRequest>());
  result.push_back(std::make_unique<jab::SetTextRequest>());
  result.push_back(std::make_unique<jab::SelectRequest>());
  result.push_back(std::make_unique<jab::TableRequest>());
  result.push_back(std::make_unique<jab::WindowLocator>());
  result.push_back(std::make_unique<jab::KeysRequest>());
  result.push_back(std::make_unique<jab::WindowInfo>());
  result.push_back(std::make_unique<jab::Empty>());
  result.push_back(std::make_unique<jab::ElementInfo>());
  result.push_back(std::make_unique<jab::GetInfoFromAllResponse>());
  result.push_back(std::make_unique<jab::ListJavaWindowsResponse>());
  result.push_back(std::make_unique<jab::GetActionsResponse>());
  result.push_back(std::make_unique<jab::VersionInfo>());
  result.push_back(std::make_unique<jab::ScreenshotRequest>());
  result.push_back(std::make_unique<jab::ScreenshotResponse>());
  result.push_back(std::make_unique<jab::WatchRequest>());
  result.push_back(std::make_unique<jab::WatchEvent>());
  result.push_back(std::make_unique<jab::ExplainResponse>());
  result.push_back(std::make_unique<jab::SuggestRequest>());
  result.push_back(std::make_unique<jab::SuggestResponse>());
  result.push_back(std::make_unique<jab::ClickRequest>());
  return result;
}

}  // namespace corvane::testing_support
