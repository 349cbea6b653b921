// Server reflection (grpc.reflection.v1alpha) that lists jab.JabService beside the services
// registered with the server by name.
//
// gRPC's reflection service answers from the generated descriptor pool, which holds jab.proto
// because the routes use its messages; but it lists only the services registered with the server
// by name, and jab.JabService is served through the generic service. The option adds a plugin that
// wraps the library's reflection plugin and adds the name to the server's service list, which is
// the list the reflection service reads.
#pragma once

#include <grpcpp/impl/server_builder_option.h>

#include <memory>

namespace corvane {

// The name under which reflection lists the service and health reports it.
inline constexpr const char* kServiceName = "jab.JabService";

// For ServerBuilder::SetOption.
std::unique_ptr<grpc::ServerBuilderOption> reflection_option();

}  // namespace corvane
