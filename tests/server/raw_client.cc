/*
 * Runs one gRPC call per method and blocks until its status is known. Each call builds its own
 * stub, context and completion queue over the shared channel_, starts its operations, waits for
 * their tags with next(), and empties the queue with drain() before the queue goes out of scope. A
 * failed call does not throw: it comes back as a code and message with no response.
 */
#include "tests/server/raw_client.h"

#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <vector>

namespace corvane::testing_support {
namespace {

// Generous bound so a broken server fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(120);

// An empty string still gives a buffer with one empty slice, so a zero-length message is sent,
// unlike in call_without_message().
grpc::ByteBuffer to_buffer(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

std::string to_bytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

bool next(grpc::CompletionQueue& queue) {
  void* tag = nullptr;
  bool ok = false;
  queue.Next(&tag, &ok);
  return ok;
}

// gRPC requires a completion queue to be shut down and emptied before it is destroyed; Next
// returns false once both are done.
void drain(grpc::CompletionQueue& queue) {
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
}

}  // namespace

RawClient::RawClient(int port) : RawClient("127.0.0.1:" + std::to_string(port)) {}

RawClient::RawClient(const std::string& target) {
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(-1);
  arguments.SetMaxSendMessageSize(-1);
  channel_ = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), arguments);
}

RawReply RawClient::call(const std::string& path, const std::string& request_bytes,
                         grpc_compression_algorithm compression) {
  grpc::GenericStub stub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kPatience);
  if (compression != GRPC_COMPRESS_NONE) context.set_compression_algorithm(compression);
  grpc::CompletionQueue queue;
  const grpc::ByteBuffer request = to_buffer(request_bytes);
  auto call = stub.PrepareUnaryCall(&context, path, request, &queue);
  call->StartCall();
  grpc::ByteBuffer response;
  grpc::Status status;
  call->Finish(&response, &status, reinterpret_cast<void*>(1));
  next(queue);
  drain(queue);
  RawReply reply{status.error_code(), status.error_message(), std::nullopt};
  // An OK call with an empty reply gives an engaged optional holding "", not nullopt.
  if (status.ok()) reply.response = to_bytes(response);
  return reply;
}

RawReply RawClient::call_without_message(const std::string& path) {
  grpc::GenericStub stub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kPatience);
  grpc::CompletionQueue queue;
  auto call = stub.PrepareCall(&context, path, &queue);
  call->StartCall(reinterpret_cast<void*>(1));
  // The ok flag is not acted on, because Finish reports why a call failed.
  next(queue);
  call->WritesDone(reinterpret_cast<void*>(2));
  next(queue);
  grpc::Status status;
  call->Finish(&status, reinterpret_cast<void*>(3));
  next(queue);
  drain(queue);
  return RawReply{status.error_code(), status.error_message(), std::nullopt};
}

}  // namespace corvane::testing_support
