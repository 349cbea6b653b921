// Start-up of corvane-server: command line, service assembly, listening address, serving.
//
// run_server performs the program's whole life in a fixed order, and a later step never starts
// when an earlier one fails: parse the command line (help: status 0; usage error: status 2);
// assemble the service (the bridge runtime, the shared tree state, the tree updater and the service
// object — all inside `assemble`); parse ADDRESS ":" PORT as a numeric socket address; write
// "JAB gRPC Server listening on <address>" to standard output and flush it; bind; say on
// standard error what the address means for who may call (below); serve until the process is
// asked to stop (platform::wait_for_stop_request: SIGTERM or SIGINT on POSIX). Then it stops as a
// service does: it takes no more calls, ends the open Watch streams with UNAVAILABLE
// kServerShuttingDown, gives the running calls kStopGrace to finish and cancels the rest (their
// waits end at once), closes the bridge (every reference the snapshot held released), and returns
// 0. Every failure after the command line is printed as an ErrorReport and gives status 1, after
// the objects made so far have been released.
//
// Who may call: on a loopback address only processes of the server's own user
// (GrpcServerOptions::allow_other_users), unless the environment variable
// CORVANE_ALLOW_OTHER_USERS is "1", which lets every local user call and is said once on standard
// error (kOtherUsersAllowedWarning). On any other address the callers cannot be identified: the
// server says so once on standard error (kNotLoopbackWarning) and serves every caller.
//
// With --webdriver the WebDriver endpoint starts once the gRPC port is bound, and says
// "WebDriver endpoint listening on <address>" (with the bound port) on standard output, with the same warning on
// standard error as the gRPC port's when its address is not a loopback one.
//
// With --inspector the inspector (inspector_server/) starts after that, says "Inspector listening on
// <address>" on standard output and "Inspector page: <URL with its token>" on standard error.
//
// Thread safety: call once, from the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/error_report.h"
#include "server/service_interface.h"
#include "server/socket_address.h"

namespace corvane {

inline constexpr const char* kAllowOtherUsersVariable = "CORVANE_ALLOW_OTHER_USERS";
// Each followed by the address and a line feed.
inline constexpr const char* kNotLoopbackWarning =
    "Warning: the address is not a loopback address, so callers cannot be identified: any host that can "
    "reach the port can drive the Java applications of this user: ";
inline constexpr const char* kOtherUsersAllowedWarning =
    "Warning: CORVANE_ALLOW_OTHER_USERS=1: every local user can drive the Java applications of this user: ";

// How long the running calls may go on once the server is asked to stop.
inline constexpr std::chrono::milliseconds kStopGrace{2000};
inline constexpr const char* kNoWebDriverEndpoint = "this build of corvane-server has no WebDriver endpoint";
inline constexpr const char* kNoInspector = "this build of corvane-server has no inspector";

// Whether the environment lets other local users call: kAllowOtherUsersVariable is "1".
bool other_users_allowed_by_environment();

using ServiceAssembler = std::function<std::expected<std::unique_ptr<JabServiceInterface>, ErrorReport>()>;

// An endpoint served beside gRPC by the same process (the WebDriver endpoint, webdriver/): started
// after the gRPC port with --webdriver's address, under the same rule for who may call, it
// serves until it is destroyed.
class SideEndpoint {
 public:
  virtual ~SideEndpoint() = default;
  // The bound port (the system's choice for port 0).
  virtual int port() const = 0;
  // The address to open in a browser, said on standard error (the inspector's); none: nothing said.
  virtual std::string url() const { return {}; }
};
struct SideEndpointSettings {
  bool allow_other_users = false;
  std::size_t max_sessions = 4;                            // --webdriver-sessions
  std::optional<std::string> grpc_address = std::nullopt;  // the gRPC port's bound address
};
using SideEndpointStarter = std::function<std::expected<std::unique_ptr<SideEndpoint>, ErrorReport>(
    const SocketAddress& address, JabServiceInterface& service, const SideEndpointSettings& settings)>;

// --webdriver's [ADDRESS:]PORT as a socket address (127.0.0.1 when only a port is given).
std::expected<SocketAddress, InvalidSocketAddress> parse_side_endpoint_address(const std::string& text);

// Returns the process's exit status; returns only when serving could not start. Without
// `webdriver`, --webdriver is a start-up error.
// Without `inspector`, --inspector is a start-up error.
int run_server(int argc, const char* const* argv, const ServiceAssembler& assemble,
               const SideEndpointStarter& webdriver = nullptr, const SideEndpointStarter& inspector = nullptr);

}  // namespace corvane
