// The corvane-server program's command line, start-up line, error reports and exit statuses, run
// as a real process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/startup.h"
#include "tests/server/server_process.h"

namespace corvane {
namespace {

using testing_support::ServerProcess;

const std::string kProgram = CORVANE_SERVER_PROGRAM;
const std::string kUsageLine = "Usage: corvane-server [ADDRESS] [PORT]";

// The program loads its bridge library by its bare name when none lies beside it, so a directory
// on the loader's path with the fake bridge under that name stands in for an installed bridge.
class BridgeDirectory {
 public:
  explicit BridgeDirectory(const char* library) {
    char pattern[] = "/tmp/corvane-server-test-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    if (library != nullptr) {
      link_ = directory_ + "/libcorvane-bridge.so";
      static_cast<void>(::symlink(library, link_.c_str()));
    }
  }
  ~BridgeDirectory() {
    if (!link_.empty()) ::unlink(link_.c_str());
    ::rmdir(directory_.c_str());
  }
  std::vector<std::string> environment() const { return {"LD_LIBRARY_PATH=" + directory_, sanitizer_options()}; }

  // These tests compare standard error exactly. In a sanitizer build LeakSanitizer would append its
  // report about what the bridge library still held when it was unloaded at exit; leaks of the
  // server's own code are checked by the in-process tests instead.
  static std::string sanitizer_options() {
    const char* existing = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (existing != nullptr ? std::string(existing) + ":" : "") + "detect_leaks=0";
  }

 private:
  std::string directory_;
  std::string link_;
};

const std::vector<std::string>& with_bridge() {
  static const BridgeDirectory directory(CORVANE_FAKE_BRIDGE);
  static const std::vector<std::string> environment = directory.environment();
  return environment;
}

struct Finished {
  int status;
  std::string standard_output;
  std::string standard_error;
};

Finished run_to_exit(const std::vector<std::string>& args) {
  ServerProcess process(kProgram, args, with_bridge());
  const int status = process.wait_for_exit();
  return Finished{status, process.standard_output(), process.standard_error()};
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* option : {"-h", "--help"}) {
    const Finished result = run_to_exit({option});
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.standard_error, "") << option;
    for (const char* piece : {"ADDRESS", "PORT", "127.0.0.1", "50051", "--help"}) {
      EXPECT_NE(result.standard_output.find(piece), std::string::npos) << option << " lacks " << piece;
    }
  }
}

struct UsageErrorCase {
  std::vector<std::string> args;
  const char* message_piece;
};

class UsageError : public testing::TestWithParam<UsageErrorCase> {};

TEST_P(UsageError, MessageAndUsageOnStandardErrorWithStatusTwo) {
  const Finished result = run_to_exit(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_NE(result.standard_error.find(GetParam().message_piece), std::string::npos) << result.standard_error;
  EXPECT_NE(result.standard_error.find(kUsageLine), std::string::npos) << result.standard_error;
}

INSTANTIATE_TEST_SUITE_P(Table, UsageError,
                         testing::Values(UsageErrorCase{{"127.0.0.1", "50051", "extra"}, "extra"},
                                         UsageErrorCase{{"--verbose"}, "--verbose"},
                                         UsageErrorCase{{"-x", "127.0.0.1"}, "-x"},
                                         UsageErrorCase{{"\xff\xfe"}, "UTF-8"},
                                         UsageErrorCase{{"127.0.0.1", "\xc3\x28"}, "UTF-8"},
                                         // A third positional is refused even when the address would be wrong too.
                                         UsageErrorCase{{"localhost", "1", "2"}, "2"}));

class InvalidAddress : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(InvalidAddress, ReportsSyntaxErrorWithStatusOne) {
  const Finished result = run_to_exit(GetParam());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "Error: invalid socket address syntax\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidAddress,
    testing::Values(std::vector<std::string>{"::1"}, std::vector<std::string>{"localhost"},
                    std::vector<std::string>{"127.0.0.1:80"}, std::vector<std::string>{"127.0.0.1", "65536"},
                    std::vector<std::string>{"127.0.0.1", "80a"}, std::vector<std::string>{"127.0.0.1", "-1"},
                    std::vector<std::string>{"127.0.0.1", "--", "-1"}, std::vector<std::string>{"127.0.0.1", ""},
                    std::vector<std::string>{"256.1.1.1", "1"}, std::vector<std::string>{"[::1", "1"},
                    std::vector<std::string>{"[fe80::1%eth0]", "1"}));

struct Announced {
  std::vector<std::string> args;
  const char* line;
};

class StartupLine : public testing::TestWithParam<Announced> {};

// The line shows the address as parsed; whether the bind then succeeds (a link-local address may
// not exist here) does not change it.
TEST_P(StartupLine, ShowsCanonicalAddress) {
  ServerProcess process(kProgram, GetParam().args, with_bridge());
  EXPECT_EQ(process.read_stdout_line(), GetParam().line);
  process.kill();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupLine,
    testing::Values(Announced{{"[::1]", "0"}, "JAB gRPC Server listening on [::1]:0\n"},
                    Announced{{"[0:0:0:0:0:0:0:1]", "0"}, "JAB gRPC Server listening on [::1]:0\n"},
                    Announced{{"[::ffff:127.0.0.1]", "0000"}, "JAB gRPC Server listening on [::ffff:127.0.0.1]:0\n"},
                    Announced{{"[fe80::1%2]", "0"}, "JAB gRPC Server listening on [fe80::1%2]:0\n"},
                    Announced{{"0.0.0.0", "0"}, "JAB gRPC Server listening on 0.0.0.0:0\n"},
                    Announced{{}, "JAB gRPC Server listening on 127.0.0.1:50051\n"},
                    Announced{{"127.0.0.2"}, "JAB gRPC Server listening on 127.0.0.2:50051\n"}));

TEST(Startup, ServesOnTheGivenPortWithNothingOnStandardError) {
  const int port = testing_support::free_loopback_port();
  ServerProcess process(kProgram, {"127.0.0.1", std::to_string(port)}, with_bridge());
  ASSERT_EQ(process.read_stdout_line(), "JAB gRPC Server listening on 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_TRUE(process.wait_until_accepting(port));
  EXPECT_FALSE(process.has_exited());
  process.kill();
  EXPECT_EQ(process.standard_error(), "");
}

struct CallerNotice {
  const char* name;
  const char* address;
  std::vector<std::string> environment;
  const char* warning;  // followed by the address
};

class CallerNotices : public testing::TestWithParam<CallerNotice> {};

// Who can call, when it is more than the server's own user, is said once on standard error after
// the bind; standard output keeps its single line.
TEST_P(CallerNotices, SaidOnceOnStandardError) {
  const int port = testing_support::free_loopback_port();
  std::vector<std::string> environment = with_bridge();
  environment.insert(environment.end(), GetParam().environment.begin(), GetParam().environment.end());
  ServerProcess process(kProgram, {GetParam().address, std::to_string(port)}, environment);
  const std::string shown = std::string(GetParam().address) + ":" + std::to_string(port);
  ASSERT_EQ(process.read_stdout_line(), "JAB gRPC Server listening on " + shown + "\n");
  EXPECT_TRUE(process.wait_until_accepting(port));
  EXPECT_TRUE(process.wait_for_stderr_line());
  process.kill();
  EXPECT_EQ(process.standard_error(), GetParam().warning + shown + "\n");
  EXPECT_EQ(process.standard_output(), "JAB gRPC Server listening on " + shown + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallerNotices,
    testing::Values(CallerNotice{"AnyAddress", "0.0.0.0", {}, kNotLoopbackWarning},
                    CallerNotice{"AnyAddressAllowed", "0.0.0.0", {"CORVANE_ALLOW_OTHER_USERS=1"}, kNotLoopbackWarning},
                    CallerNotice{
                        "LoopbackAllowed", "127.0.0.1", {"CORVANE_ALLOW_OTHER_USERS=1"}, kOtherUsersAllowedWarning}),
    [](const testing::TestParamInfo<CallerNotice>& info) { return std::string(info.param.name); });

// Only "1" allows other users; the server then says nothing.
TEST(Startup, OtherValuesOfTheAllowVariableChangeNothing) {
  const int port = testing_support::free_loopback_port();
  std::vector<std::string> environment = with_bridge();
  environment.push_back("CORVANE_ALLOW_OTHER_USERS=yes");
  ServerProcess process(kProgram, {"127.0.0.1", std::to_string(port)}, environment);
  ASSERT_EQ(process.read_stdout_line(), "JAB gRPC Server listening on 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_TRUE(process.wait_until_accepting(port));
  process.kill();
  EXPECT_EQ(process.standard_error(), "");
}

// Occupies a loopback port the way another server would, port sharing allowed.
class OccupiedPort {
 public:
  OccupiedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~OccupiedPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Startup, PortInUseIsATransportErrorAfterTheStartupLine) {
  OccupiedPort occupied;
  const Finished result = run_to_exit({"127.0.0.1", std::to_string(occupied.port())});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_output, "JAB gRPC Server listening on 127.0.0.1:" + std::to_string(occupied.port()) + "\n");
  EXPECT_EQ(result.standard_error, "Error: transport error\n\nCaused by:\n    Address already in use (os error 98)\n");
}

TEST(Startup, AddressThatIsNotLocalIsATransportError) {
  // 192.0.2.0/24 is reserved for documentation and is on no interface here.
  const Finished result = run_to_exit({"192.0.2.1", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_output, "JAB gRPC Server listening on 192.0.2.1:0\n");
  EXPECT_EQ(result.standard_error,
            "Error: transport error\n\nCaused by:\n    Cannot assign requested address (os error 99)\n");
}

}  // namespace
}  // namespace corvane
