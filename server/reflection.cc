#include "server/reflection.h"

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/server_builder.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grpc/health/v1/health.pb.h"

namespace corvane {
namespace {

class ReflectionPlugin final : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "corvane_reflection"; }
  void UpdateServerBuilder(grpc::ServerBuilder* builder) override { reflection_.UpdateServerBuilder(builder); }
  void InitServer(grpc::ServerInitializer* initializer) override {
    // Keeps the health service's descriptor linked in, so that reflection describes it too.
    (void)grpc::health::v1::HealthCheckRequest::descriptor();
    reflection_.InitServer(initializer);
    // The list belongs to the server, which is not const; the initializer only hands it out as const.
    auto* services = const_cast<std::vector<std::string>*>(initializer->GetServiceList());
    if (std::find(services->begin(), services->end(), kServiceName) == services->end()) {
      services->push_back(kServiceName);
    }
  }
  void Finish(grpc::ServerInitializer* initializer) override { reflection_.Finish(initializer); }
  void ChangeArguments(const std::string& name, void* value) override { reflection_.ChangeArguments(name, value); }
  void UpdateChannelArguments(grpc::ChannelArguments* arguments) override {
    reflection_.UpdateChannelArguments(arguments);
  }
  bool has_sync_methods() const override { return reflection_.has_sync_methods(); }
  bool has_async_methods() const override { return reflection_.has_async_methods(); }

 private:
  grpc::reflection::ProtoServerReflectionPlugin reflection_;
};

class ReflectionOption final : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<ReflectionPlugin>());
  }
};

}  // namespace

std::unique_ptr<grpc::ServerBuilderOption> reflection_option() { return std::make_unique<ReflectionOption>(); }

}  // namespace corvane
