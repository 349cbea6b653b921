// CallerCheck: who may call, on a loopback address (GrpcServerOptions::allow_other_users).
//
// For each call the owner of the client's end of the connection is looked up
// (platform::loopback_peer_user); a caller of another user is PERMISSION_DENIED
// kOtherUserRefused, one whose user cannot be found kUnknownUserRefused. The rule covers every path
// the port serves: jab.JabService's in the routing (RoutingService asks refusal() before a call
// starts), health and reflection in an interceptor (caller_check_interceptors) that ends their
// calls with the same status before their handlers read a request. Unarmed (the default, and on
// any address that is not loopback) it refuses nobody.
//
// Thread safety: arm() before the server starts; refusal() from any thread afterwards.
#pragma once

#include <grpcpp/support/server_interceptor.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/socket_address.h"

namespace corvane {

// The platform's form of a socket address.
platform::SocketAddressBytes to_platform_address(const SocketAddress& address);

class CallerCheck {
 public:
  // Serves only peers of the server's own user from now on. `listening` is the server's loopback
  // address; `bound_port` is where gRPC writes the port it bound, which it does before it starts
  // serving.
  void arm(const SocketAddress& listening, const int* bound_port);

  // The refusal for a call from `peer_text` (gRPC's peer string), or nothing when it may call.
  std::optional<grpc::Status> refusal(const std::string& peer_text) const;

 private:
  std::optional<platform::SocketAddressBytes> own_user_endpoint_;
  const int* bound_port_ = nullptr;
};

// The interceptors that apply `check` to the services registered beside the generic one.
std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> caller_check_interceptors(
    const CallerCheck& check);

}  // namespace corvane
