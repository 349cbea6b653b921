#include "server/request_reading.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/request_decoder.h"
#include "server/status_texts.h"

namespace corvane {

std::optional<grpc::Status> admit_request(bool read_ok, const grpc::ByteBuffer& received) {
  if (!read_ok) return grpc::Status(grpc::StatusCode::INTERNAL, kMissingRequestMessage);
  const std::size_t length = received.Length();
  if (length > kMaxRequestMessageBytes) {
    return grpc::Status(grpc::StatusCode::OUT_OF_RANGE, kRequestTooLarge + std::to_string(length) + kRequestLimitIs +
                                                            std::to_string(kMaxRequestMessageBytes) + kBytes);
  }
  return std::nullopt;
}

std::optional<grpc::Status> read_request(grpc::ByteBuffer& received, google::protobuf::Message& request) {
  // One slice, gathered by the library that filled the buffer, on whichever thread reaped the read.
  grpc::Slice whole;
  if (!received.DumpToSingleSlice(&whole).ok()) return grpc::Status(grpc::StatusCode::INTERNAL, kMissingRequestMessage);
  received.Clear();
  if (auto decoded = decode_message(std::span(whole.begin(), whole.size()), request); !decoded) {
    return grpc::Status(grpc::StatusCode::INTERNAL, display(decoded.error()));
  }
  return std::nullopt;
}

}  // namespace corvane
