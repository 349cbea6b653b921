// RawClient: calls a path of an in-process server with raw request bytes through grpc::GenericStub,
// so tests control every byte on the wire, and can also call without sending any message.
#pragma once

#include <grpc/compression.h>
#include <grpcpp/grpcpp.h>

#include <memory>
#include <optional>
#include <string>

namespace corvane::testing_support {

struct RawReply {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;
  std::optional<std::string> response;  // the response message's bytes, when one came
};

class RawClient {
 public:
  explicit RawClient(int port);
  // `target` as gRPC takes it, e.g. "[::1]:50051".
  explicit RawClient(const std::string& target);

  RawReply call(const std::string& path, const std::string& request_bytes,
                grpc_compression_algorithm compression = GRPC_COMPRESS_NONE);
  // Starts the call and half-closes it without a message.
  RawReply call_without_message(const std::string& path);

  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }

 private:
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace corvane::testing_support
