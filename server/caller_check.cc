/*
 * Decides from the owner of the client's end of a loopback connection whether a call may go on.
 * arm() records the listening address, and refusal() then turns a peer string into either nothing
 * or a PERMISSION_DENIED status. For calls outside /jab.JabService/, gRPC asks the factory for an
 * interceptor per call, and that interceptor cancels a refused call. Both classes hold a reference
 * to the CallerCheck, which must outlive the server using them.
 */
#include "server/caller_check.h"

#include <grpc/grpc.h>
#include <grpcpp/server_context.h>

#include <string_view>

#include "server/status_texts.h"

namespace corvane {
namespace {

// The same-user rule for the services registered beside the generic one (health, reflection):
// their calls never reach RoutingService::CreateReactor, so each is refused as soon as its
// headers have come, before its handler reads a request, with the same status and text. The
// generic service's paths are refused by the routing itself and pass through here untouched.
class CallerCheckInterceptor final : public grpc::experimental::Interceptor {
 public:
  CallerCheckInterceptor(const CallerCheck& check, grpc::experimental::ServerRpcInfo* info)
      : check_(check), info_(info) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // gRPC runs this at several points of a call; the peer is checked at just one, so its owner is
    // not looked up again at the others.
    if (methods->QueryInterceptionHookPoint(grpc::experimental::InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      grpc::ServerContextBase* context = info_->server_context();
      if (const std::optional<grpc::Status> refused = check_.refusal(context->peer())) {
        grpc_call_cancel_with_status(context->c_call(), static_cast<grpc_status_code>(refused->error_code()),
                                     refused->error_message().c_str(), nullptr);
      }
    }
    // Needed after a cancel too: gRPC holds the batch until Proceed is called.
    methods->Proceed();
  }

 private:
  const CallerCheck& check_;
  grpc::experimental::ServerRpcInfo* const info_;
};

class CallerCheckInterceptorFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CallerCheckInterceptorFactory(const CallerCheck& check) : check_(check) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    const char* method = info->method();
    // A null interceptor leaves the call alone. The trailing slash keeps a service whose name
    // merely begins with jab.JabService from matching.
    if (method != nullptr && std::string_view(method).starts_with("/jab.JabService/")) return nullptr;
    return new CallerCheckInterceptor(check_, info);
  }

 private:
  const CallerCheck& check_;
};

}  // namespace

platform::SocketAddressBytes to_platform_address(const SocketAddress& address) {
  platform::SocketAddressBytes bytes;
  bytes.family = address.family == SocketAddress::Family::IPv4 ? platform::SocketAddressBytes::Family::IPv4
                                                               : platform::SocketAddressBytes::Family::IPv6;
  bytes.octets = address.octets;
  bytes.port = address.port;
  bytes.scope_id = address.scope_id;
  return bytes;
}

void CallerCheck::arm(const SocketAddress& listening, const int* bound_port) {
  own_user_endpoint_ = to_platform_address(listening);
  // The pointer is kept, not the number, because JabGrpcServer::start arms the check before the
  // server is built, while the port is still 0.
  bound_port_ = bound_port;
}

std::optional<grpc::Status> CallerCheck::refusal(const std::string& peer_text) const {
  if (!own_user_endpoint_) return std::nullopt;
  platform::SocketAddressBytes server = *own_user_endpoint_;
  // With a requested port of 0 the system picks one, say 50123; the lookup needs that real port to
  // identify the connection.
  server.port = static_cast<std::uint16_t>(*bound_port_);
  const auto peer = parse_grpc_peer(peer_text);
  // A peer string that cannot be parsed counts as Unknown and so ends in a refusal.
  const platform::PeerUser user =
      peer ? platform::loopback_peer_user(to_platform_address(*peer), server) : platform::PeerUser::Unknown;
  switch (user) {
    case platform::PeerUser::Same:
      return std::nullopt;
    case platform::PeerUser::Other:
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kOtherUserRefused);
    case platform::PeerUser::Unknown:
      break;
  }
  return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kUnknownUserRefused);
}

std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> caller_check_interceptors(
    const CallerCheck& check) {
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(std::make_unique<CallerCheckInterceptorFactory>(check));
  return interceptors;
}

}  // namespace corvane
