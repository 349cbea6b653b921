// Request reading: the one step by which every call of jab.JabService, unary or streaming, turns
// what gRPC received into its decoded request message, or into the refusal the wire contract
// names (docs/wire-contract.md).
//
// It comes in two halves, because the first runs on gRPC's own thread, where nothing may block
// or take long, and the second on the executor's:
// - admit_request, when the read is done: no message at all is INTERNAL kMissingRequestMessage,
//   one of more than kMaxRequestMessageBytes bytes is OUT_OF_RANGE kRequestTooLarge + N +
//   kRequestLimitIs + 4194304 + kBytes;
// - read_request, on the executor (or, for a small request of a method that may run at once, on
//   the thread that reaped the read, unary_call.h): the bytes, gathered from the buffer (which it
//   empties), are decoded by decode_message (request_decoder.h) into the request; bytes that do not decode are
//   INTERNAL with the decoder's text.
//
// Thread safety: each call's buffer is touched by one thread at a time, as gRPC's reactors do.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <optional>

namespace corvane {

// The largest request message the service accepts.
inline constexpr std::size_t kMaxRequestMessageBytes = 4194304;

// The refusal of a call whose read ended (`read_ok` false: the client sent no message) or whose
// message is too large; nothing when the request may be read.
std::optional<grpc::Status> admit_request(bool read_ok, const grpc::ByteBuffer& received);

// Decodes `received` into `request`; the refusal when it does not decode.
std::optional<grpc::Status> read_request(grpc::ByteBuffer& received, google::protobuf::Message& request);

}  // namespace corvane
