/*
 * Runs the server process from its arguments to its exit status. The service is assembled first,
 * and the gRPC server and the optional side endpoints are then started with a reference to it, so
 * each path out takes down whatever is serving before it resets the service. The addresses are all
 * parsed before anything is bound, which lets a mistyped one fail without a port having been
 * opened. One reading of the environment decides for all the listeners whether other users may
 * call.
 */
#include "server/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "server/command_line.h"
#include "server/grpc_server.h"
#include "server/socket_address.h"

namespace corvane {
namespace {

// Flushes at once, because standard output is usually fully buffered when it is a pipe, and a
// process waiting for the listening line would not see it.
void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

bool other_users_allowed_by_environment() {
  const char* allow = std::getenv(kAllowOtherUsersVariable);
  // Only the exact text "1" counts; unset, empty or "true" leaves other users out.
  return allow != nullptr && std::string_view(allow) == "1";
}

std::expected<SocketAddress, InvalidSocketAddress> parse_side_endpoint_address(const std::string& text) {
  if (text.find(':') == std::string::npos) return parse_socket_address("127.0.0.1:" + text);
  return parse_socket_address(text);
}

int run_server(int argc, const char* const* argv, const ServiceAssembler& assemble,
               const SideEndpointStarter& webdriver, const SideEndpointStarter& inspector) {
  // Before any thread starts, so that every thread holds the requests for the one that waits.
  platform::hold_stop_requests();
  platform::ignore_broken_pipes();
  platform::limit_allocator_arenas();
  silence_grpc_logging();
  platform::use_binary_standard_streams();

  auto args = parse_command_line(argc, argv);
  if (!args) {
    write_all(stdout, args.error().standard_output);
    write_all(stderr, args.error().standard_error);
    return args.error().status;
  }

  auto service = assemble();
  if (!service) {
    print_report(service.error());
    return 1;
  }

  // The joined text must have the form that parse_socket_address takes, so an IPv6 address needs
  // its brackets by this point.
  const auto address = parse_socket_address(args->address + ":" + args->port);
  if (!address) {
    service->reset();
    print_report(ErrorReport{display(address.error()), std::nullopt});
    return 1;
  }
  // --webdriver's address is checked with the gRPC one, before anything listens.
  std::optional<SocketAddress> side_address;
  if (args->webdriver) {
    auto parsed = parse_side_endpoint_address(*args->webdriver);
    // Covers two failures, a bad address and a starter that was not supplied (an empty
    // std::function is false); whether the parse succeeded picks the message.
    if (!parsed || !webdriver) {
      service->reset();
      print_report(ErrorReport{parsed ? std::string(kNoWebDriverEndpoint) : display(parsed.error()), std::nullopt});
      return 1;
    }
    side_address = *parsed;
  }
  std::optional<SocketAddress> inspector_address;
  if (args->inspector) {
    auto parsed = parse_side_endpoint_address(*args->inspector);
    if (!parsed || !inspector) {
      service->reset();
      print_report(ErrorReport{parsed ? std::string(kNoInspector) : display(parsed.error()), std::nullopt});
      return 1;
    }
    inspector_address = *parsed;
  }

  // Written before the bind, so it shows the requested port: a request for port 0 is printed as 0,
  // unlike the side endpoints' lines below, which show the bound port.
  write_all(stdout, "JAB gRPC Server listening on " + to_text(*address) + "\n");

  GrpcServerOptions options;
  options.allow_other_users = other_users_allowed_by_environment();
  auto server = JabGrpcServer::start(*address, **service, options);
  if (!server) {
    service->reset();
    print_report(to_report(server.error()));
    return 1;
  }
  // At most one warning is printed, and the one for a non-loopback address takes precedence over
  // the one for other users.
  if (!is_loopback(*address)) {
    write_all(stderr, kNotLoopbackWarning + to_text(*address) + "\n");
  } else if (options.allow_other_users) {
    write_all(stderr, kOtherUsersAllowedWarning + to_text(*address) + "\n");
  }
  std::unique_ptr<SideEndpoint> side_endpoint;
  if (side_address) {
    auto started =
        webdriver(*side_address, **service, SideEndpointSettings{options.allow_other_users, args->webdriver_sessions});
    if (!started) {
      (*server)->shutdown();
      // The server goes before the service, since its threads may call the service until they have
      // ended.
      server->reset();
      service->reset();
      print_report(started.error());
      return 1;
    }
    side_endpoint = std::move(*started);
    // Keeps the requested address but takes the port from the endpoint, which matters when port 0
    // was asked for.
    SocketAddress bound = *side_address;
    bound.port = static_cast<std::uint16_t>(side_endpoint->port());
    write_all(stdout, "WebDriver endpoint listening on " + to_text(bound) + "\n");
    if (!is_loopback(*side_address)) {
      write_all(stderr, kNotLoopbackWarning + to_text(*side_address) + "\n");
    } else if (options.allow_other_users) {
      write_all(stderr, kOtherUsersAllowedWarning + to_text(*side_address) + "\n");
    }
  }
  std::unique_ptr<SideEndpoint> inspector_endpoint;
  if (inspector_address) {
    // The inspector is told the port that gRPC really bound, not the one requested.
    SocketAddress grpc_bound = *address;
    grpc_bound.port = static_cast<std::uint16_t>((*server)->port());
    auto started =
        inspector(*inspector_address, **service,
                  SideEndpointSettings{options.allow_other_users, args->webdriver_sessions, to_text(grpc_bound)});
    if (!started) {
      // Undoes the start in reverse: the WebDriver endpoint was given a reference to the service,
      // so it too must be gone before the service is reset.
      side_endpoint.reset();
      (*server)->shutdown();
      server->reset();
      service->reset();
      print_report(started.error());
      return 1;
    }
    inspector_endpoint = std::move(*started);
    SocketAddress bound = *inspector_address;
    bound.port = static_cast<std::uint16_t>(inspector_endpoint->port());
    write_all(stdout, "Inspector listening on " + to_text(bound) + "\n");
    write_all(stderr, "Inspector page: " + inspector_endpoint->url() + "\n");
    if (!is_loopback(*inspector_address)) {
      write_all(stderr, kNotLoopbackWarning + to_text(*inspector_address) + "\n");
    } else if (options.allow_other_users) {
      write_all(stderr, kOtherUsersAllowedWarning + to_text(*inspector_address) + "\n");
    }
  }
  // Serves until it is asked to stop; there is no shutdown request on the wire.
  (void)platform::wait_for_stop_request();
  // Stops in the reverse order of starting, the inspector first.
  inspector_endpoint.reset();
  // The WebDriver endpoint takes no more calls and ends its sessions while the gRPC calls have their grace.
  side_endpoint.reset();
  (*server)->shutdown(kStopGrace);
  (*server)->wait();
  // The server's threads end before the service that they call goes; the service then closes the
  // bridge, releasing what the snapshot held.
  server->reset();
  service->reset();
  return 0;
}

}  // namespace corvane
