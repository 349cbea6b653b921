// Who may call a server on a loopback address: the owner of the client's end of the connection is
// looked up in the system's socket tables, and only the server's own user is served unless other
// users are allowed. Another user is a forked process that switches to an unused uid, which needs
// root; without it those cases are skipped with the reason.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/grpc_server.h"
#include "server/socket_address.h"
#include "tests/server/raw_client.h"
#include "tests/server/recording_service.h"

namespace corvane {
namespace {

using testing_support::RawClient;
using testing_support::RecordingService;

// "nobody" on Debian; any uid other than the test's own will do.
uid_t other_uid() { return ::geteuid() == 65534 ? 65533 : 65534; }

std::optional<std::string> why_no_other_user() {
  if (::geteuid() != 0) {
    return "running a process as another user needs root (setuid); the test runs as uid " + std::to_string(::geteuid());
  }
  return std::nullopt;
}

// Becomes the other user in a forked child; only async-signal-safe calls.
void become_other_user() {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // If a step fails the child ends with 126, so it never goes on as root and passes for the other
  // user. _exit leaves out the exit handlers and stream buffers copied from the parent.
  if (::setgroups(0, nullptr) != 0 || ::setgid(other_uid()) != 0 || ::setuid(other_uid()) != 0) ::_exit(126);
}

// Runs `program args...` as the other user and returns what it wrote on standard output.
std::string run_as_other_user(const std::vector<std::string>& command) {
  int out[2];
  // Both ends close on exec, so the program does not inherit them. The copy that dup2 puts on
  // standard output does not carry the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  // The argument list is built before fork: the process may have server threads by now, and
  // allocating in the child could wait for ever on a lock one of them held. The pointers refer to
  // the strings in command, which outlive the call to execv.
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    become_other_user();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // With the parent's write end closed, read returns 0 once the child's copies are gone. Reading
  // to the end before waitpid also matters: a child that filled the pipe would otherwise block
  // while the parent waited for it.
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, so exit code 126 appears as 32256 (126 * 256). Added to the
    // output, it makes the caller's comparison fail and shows why.
    output += "[child ended with status " + std::to_string(status) + "]";
  }
  return output;
}

// address_text must be a valid host text, in brackets for IPv6, since the parsed address is
// dereferenced unchecked. probe_bind returns a value only when binding fails, so a machine without
// IPv6 gives false and the callers skip.
bool loopback_available(const char* address_text) {
  const auto address = parse_socket_address(std::string(address_text) + ":0");
  platform::SocketAddressBytes bytes;
  bytes.family = address->family == SocketAddress::Family::IPv4 ? platform::SocketAddressBytes::Family::IPv4
                                                                : platform::SocketAddressBytes::Family::IPv6;
  bytes.octets = address->octets;
  return !platform::probe_bind(bytes).has_value();
}

// ---- The socket-table lookup on real connections ----------------------------

struct Family {
  const char* name;
  int domain;
  const char* loopback;  // as the server's address text shows it
};

// Uses a bare listening socket and no gRPC server, so that the lookup is tested on connections
// whose two ends the test controls.
class LoopbackPeerUser : public testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body but not TearDown, which is why listener_ starts at
    // -1.
    if (!loopback_available(GetParam().loopback)) GTEST_SKIP() << GetParam().loopback << " cannot be bound here";
    listener_ = ::socket(GetParam().domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address = loopback_address(0);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length()), 0);
    // The kernel completes connections into the backlog, so a client's connect returns before
    // accept is called and one thread can play both sides.
    ASSERT_EQ(::listen(listener_, 8), 0);
    // The socket was bound to port 0; getsockname tells which port the system chose.
    socklen_t size = length();
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(port_of(address));
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
  }

  // sockaddr_storage has room for either family and starts zeroed, so fields not set here are 0.
  // The port is given in host order and stored in network order.
  sockaddr_storage loopback_address(std::uint16_t port) const {
    sockaddr_storage storage{};
    if (GetParam().domain == AF_INET) {
      auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
      ipv4->sin_family = AF_INET;
      ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ipv4->sin_port = htons(port);
    } else {
      auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
      ipv6->sin6_family = AF_INET6;
      ipv6->sin6_addr = in6addr_loopback;
      ipv6->sin6_port = htons(port);
    }
    return storage;
  }
  // bind and connect get the size of the real address type, not that of the larger storage.
  socklen_t length() const { return GetParam().domain == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }
  // Returns the port still in network order; callers apply ntohs.
  static std::uint16_t port_of(const sockaddr_storage& address) {
    return address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                        : reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
  }
  // Goes through the server's own address parser, so the lookup gets family and octets just as the
  // server would derive them from text. Here the port stays in host order.
  platform::SocketAddressBytes endpoint(std::uint16_t port) const {
    const auto parsed = parse_socket_address(std::string(GetParam().loopback) + ":" + std::to_string(port));
    platform::SocketAddressBytes bytes;
    bytes.family = parsed->family == SocketAddress::Family::IPv4 ? platform::SocketAddressBytes::Family::IPv4
                                                                 : platform::SocketAddressBytes::Family::IPv6;
    bytes.octets = parsed->octets;
    bytes.port = port;
    return bytes;
  }

  // Connects a new socket to the listener; returns its local port (0 on failure).
  std::uint16_t connect_client(int fd) const {
    sockaddr_storage server = loopback_address(port_);
    // 0 can stand for failure because a connected TCP socket never has local port 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), length()) != 0) return 0;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(port_of(local));
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
};

TEST_P(LoopbackPeerUser, OwnConnectionIsSameUserAndAnUnknownEndpointIsUnknown) {
  // Client and listener both belong to this process, so the owner found must be the test's own
  // user. The first argument of loopback_peer_user is the end whose owner is asked for, the second
  // the other end of the connection.
  const int client = ::socket(GetParam().domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::uint16_t client_port = connect_client(client);
  ASSERT_NE(client_port, 0);
  const int accepted = ::accept(listener_, nullptr, nullptr);
  EXPECT_EQ(platform::loopback_peer_user(endpoint(client_port), endpoint(port_)), platform::PeerUser::Same);
  // The server's own end of the connection is not a peer's end.
  EXPECT_EQ(platform::loopback_peer_user(endpoint(port_), endpoint(client_port)), platform::PeerUser::Same);
  // No connection from that port to that server.
  EXPECT_EQ(platform::loopback_peer_user(endpoint(client_port), endpoint(static_cast<std::uint16_t>(port_ + 1))),
            platform::PeerUser::Unknown);
  ::close(accepted);
  ::close(client);
}

TEST_P(LoopbackPeerUser, ConnectionOfAnotherUserIsOtherUser) {
  if (auto reason = why_no_other_user()) GTEST_SKIP() << *reason;
  // report carries the client's port from child to parent; release holds the child back until the
  // parent has looked. The child closes its own write end of release, as its read would otherwise
  // never see the end of the pipe.
  int report[2];
  int release[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(release[1]);
    become_other_user();
    // The socket is created after the switch of user, because it belongs to the uid that created
    // it.
    const int fd = ::socket(GetParam().domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t port = connect_client(fd);
    // The child cannot report through gtest, whose results stay in its own copy of memory. A
    // failed connect arrives as port 0 and fails the parent's check.
    static_cast<void>(::write(report[1], &port, sizeof port));
    char byte = 0;
    static_cast<void>(::read(release[0], &byte, 1));  // keeps the connection until the parent has looked
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  std::uint16_t client_port = 0;
  // The parent has closed its write end, so a child that dies early gives a short read here
  // instead of blocking the test.
  ASSERT_EQ(::read(report[0], &client_port, sizeof client_port), static_cast<ssize_t>(sizeof client_port));
  ASSERT_NE(client_port, 0);
  const int accepted = ::accept(listener_, nullptr, nullptr);
  EXPECT_EQ(platform::loopback_peer_user(endpoint(client_port), endpoint(port_)), platform::PeerUser::Other);
  ::close(release[1]);
  ::close(report[0]);
  ::close(accepted);
  // Closing release[1] ended the child's read, so waitpid returns. Status 0 also confirms that the
  // switch of user did not end in 126.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The name is kept apart from the address because test names may not contain dots, colons or
// brackets.
INSTANTIATE_TEST_SUITE_P(Families, LoopbackPeerUser,
                         testing::Values(Family{"IPv4", AF_INET, "127.0.0.1"}, Family{"IPv6", AF_INET6, "[::1]"}),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// ---- The server's answer -----------------------------------------------------

// An empty request asks the health of the whole server; an empty reflection request is answered
// with an error response in a message, so both answer OK with one message to a served user.
constexpr const char* kHealthCheck = "/grpc.health.v1.Health/Check";
constexpr const char* kReflection = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";

struct Case {
  const char* name;
  const char* listen;  // the server's loopback address
  const char* path;    // the method called
  bool allow_other_users;
  grpc::StatusCode other_user_code;  // what the other user gets
  const char* other_user_message;
};

// Starts a full server with the row's own allow_other_users, unlike loopback_test_options, which
// takes it from the environment. As the calls are read from service_, it is declared before the
// server and outlives it.
class ServedUsers : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    silence_grpc_logging();
    if (!loopback_available(GetParam().listen)) GTEST_SKIP() << GetParam().listen << " cannot be bound here";
    GrpcServerOptions options;
    options.allow_other_users = GetParam().allow_other_users;
    auto started =
        JabGrpcServer::start(*parse_socket_address(std::string(GetParam().listen) + ":0"), service_, options);
    ASSERT_TRUE(started.has_value());
    server_ = std::move(*started);
    // The target is kept as text because it is also passed to another process as an argument.
    target_ = std::string(GetParam().listen) + ":" + std::to_string(server_->port());
  }

  RecordingService service_;
  std::unique_ptr<JabGrpcServer> server_;
  std::string target_;
};

TEST_P(ServedUsers, OwnUserIsServed) {
  RawClient client(target_);
  const auto reply = client.call(GetParam().path, "");
  const std::string path = GetParam().path;
  const bool listed = path == "/jab.JabService/ListJavaWindows";
  const bool standard = !path.starts_with("/jab.JabService/");  // health, reflection
  EXPECT_EQ(reply.code, listed || standard ? grpc::StatusCode::OK : grpc::StatusCode::UNIMPLEMENTED) << reply.message;
  if (standard) {
    EXPECT_TRUE(reply.response.has_value() && !reply.response->empty()) << path;
  }
  EXPECT_EQ(service_.received().size(), listed ? 1u : 0u);
}

TEST_P(ServedUsers, OtherUserGetsTheConfiguredAnswer) {
  if (auto reason = why_no_other_user()) GTEST_SKIP() << *reason;
  const std::string output = run_as_other_user({CORVANE_CALL_ONCE, target_, GetParam().path});
  EXPECT_EQ(output,
            std::to_string(static_cast<int>(GetParam().other_user_code)) + "\n" + GetParam().other_user_message + "\n");
  const bool served = GetParam().other_user_code == grpc::StatusCode::OK &&
                      std::string(GetParam().path) == "/jab.JabService/ListJavaWindows";
  EXPECT_EQ(service_.received().size(), served ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServedUsers,
    testing::Values(Case{"IPv4Refused", "127.0.0.1", "/jab.JabService/ListJavaWindows", false,
                         grpc::StatusCode::PERMISSION_DENIED, kOtherUserRefused},
                    Case{"IPv6Refused", "[::1]", "/jab.JabService/ListJavaWindows", false,
                         grpc::StatusCode::PERMISSION_DENIED, kOtherUserRefused},
                    // The refusal comes before anything else is looked at.
                    Case{"UnknownPathRefused", "127.0.0.1", "/jab.JabService/NoSuchMethod", false,
                         grpc::StatusCode::PERMISSION_DENIED, kOtherUserRefused},
                    // The standard services the port serves beside jab.JabService follow the same rule.
                    Case{"HealthRefused", "127.0.0.1", kHealthCheck, false, grpc::StatusCode::PERMISSION_DENIED,
                         kOtherUserRefused},
                    Case{"HealthRefusedOnIPv6", "[::1]", kHealthCheck, false, grpc::StatusCode::PERMISSION_DENIED,
                         kOtherUserRefused},
                    Case{"ReflectionRefused", "127.0.0.1", kReflection, false, grpc::StatusCode::PERMISSION_DENIED,
                         kOtherUserRefused},
                    Case{"HealthAllowed", "127.0.0.1", kHealthCheck, true, grpc::StatusCode::OK, ""},
                    Case{"ReflectionAllowed", "[::1]", kReflection, true, grpc::StatusCode::OK, ""},
                    Case{"IPv4Allowed", "127.0.0.1", "/jab.JabService/ListJavaWindows", true, grpc::StatusCode::OK, ""},
                    Case{"IPv6Allowed", "[::1]", "/jab.JabService/ListJavaWindows", true, grpc::StatusCode::OK, ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every kind of route of jab.JabService refuses another user before its method runs: a read that
// may run where it is reaped, a method of the executor, and the streams registered beside the
// generic service.
TEST(ServedRoutes, OtherUserIsRefusedOnEveryKindOfRoute) {
  if (auto reason = why_no_other_user()) GTEST_SKIP() << *reason;
  RecordingService service;
  GrpcServerOptions options;
  options.allow_other_users = false;
  auto started = JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), service, options);
  ASSERT_TRUE(started.has_value());
  const std::string target = "127.0.0.1:" + std::to_string((*started)->port());
  const std::string refused =
      std::to_string(static_cast<int>(grpc::StatusCode::PERMISSION_DENIED)) + "\n" + kOtherUserRefused + "\n";
  for (const char* path : {"/jab.JabService/GetInfoFromAll", "/jab.JabService/GetInfo", "/jab.JabService/WaitFor",
                           "/jab.JabService/Watch", "/jab.JabService/Record"}) {
    EXPECT_EQ(run_as_other_user({CORVANE_CALL_ONCE, target, path}), refused) << path;
  }
  EXPECT_TRUE(service.received().empty());
}

TEST(GrpcPeer, ParsesTheClientAddressOfTcpPeers) {
  const auto ipv4 = parse_grpc_peer("ipv4:127.0.0.1:54321");
  ASSERT_TRUE(ipv4.has_value());
  EXPECT_EQ(to_text(*ipv4), "127.0.0.1:54321");
  for (const char* form : {"ipv6:[::1]:54321", "ipv6:%5B::1%5D:54321", "ipv6:%5b::1%5d:54321"}) {
    const auto ipv6 = parse_grpc_peer(form);
    ASSERT_TRUE(ipv6.has_value()) << form;
    EXPECT_EQ(to_text(*ipv6), "[::1]:54321") << form;
  }
  const auto scoped = parse_grpc_peer("ipv6:%5Bfe80::1%252%5D:1");
  ASSERT_TRUE(scoped.has_value());
  EXPECT_EQ(to_text(*scoped), "[fe80::1%2]:1");
  for (const char* other :
       {"unix:/tmp/socket", "ipv4:[::1]:1", "ipv6:127.0.0.1:1", "ipv4:127.0.0.1", "ipv6:%5B::1%5", ""}) {
    EXPECT_FALSE(parse_grpc_peer(other).has_value()) << other;
  }
}

TEST(Loopback, OnlyLoopbackAddressesCount) {
  for (const char* yes : {"127.0.0.1:1", "127.1.2.3:1", "[::1]:1", "[::ffff:127.0.0.1]:1"}) {
    EXPECT_TRUE(is_loopback(*parse_socket_address(yes))) << yes;
  }
  for (const char* no :
       {"0.0.0.0:1", "10.0.0.1:1", "[::]:1", "[::2]:1", "[::ffff:10.0.0.1]:1", "[1::1]:1", "[::127.0.0.1]:1"}) {
    EXPECT_FALSE(is_loopback(*parse_socket_address(no))) << no;
  }
}

}  // namespace
}  // namespace corvane
