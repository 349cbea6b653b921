// Status messages as the gRPC layer sends them: bounded in size, and the one refusal of a server
// that cannot take a call now.
//
// Thread safety: pure functions.
#pragma once

#include <grpcpp/support/status.h>

#include <cstddef>
#include <string>

namespace corvane {

// A status message is sent whole while it takes at most this many bytes on the wire, where gRPC
// writes every byte outside printable ASCII, and '%', as three ("%XX"). A longer one, which
// would exceed the metadata limit of gRPC clients and reach them as RESOURCE_EXHAUSTED instead,
// is cut at a character boundary and ends with an ellipsis, "\u2026", within that size.
inline constexpr std::size_t kMaxStatusMessageWireBytes = 4096;
std::string bounded_status_message(std::string message);

// `status` with its message bounded as above (details kept).
grpc::Status bounded_status(const grpc::Status& status);

// RESOURCE_EXHAUSTED kServerTooBusy + ": " + why + kTryAgainLater: a call beyond what the server
// runs or holds at once, or one for which no thread could be started.
grpc::Status too_busy_status(const std::string& why);

}  // namespace corvane
