// Tests of libcorvane-bridge.so that need no JVM: the socket directory checks,
// stale sockets, the frame coding shared with the agent and the requests'
// layouts its writers put on the wire.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "linux-bridge/native/socket_directory.h"
#include "linux-bridge/native/wire_protocol.h"
#include "linux-bridge/native/wire_requests.h"
#include "tests/linux_bridge/bridge_session.h"

namespace corvane::testing {
namespace {

namespace lb = corvane::linux_bridge;

// Leaves a socket file bound at path with nobody listening on it.
void leave_socket_file(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and at most size - 1 bytes are copied, so sun_path stays terminated;
  // a longer path would be cut short without an error.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  // Closing the descriptor does not unlink the path, so the file stays behind and a connect to it
  // is refused.
  close(fd);
}

// Returns the number of a process that has exited and been reaped. Without the waitpid it would
// remain a zombie, whose number still counts as existing. The child uses _exit so that it runs
// none of the exit handlers inherited from the test process.
pid_t dead_pid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class SocketDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(load_linux_bridge()); }
  PrivateRuntimeDirectory runtime_;
};

TEST_F(SocketDirectoryTest, PathFollowsTheRuntimeDirectory) {
  EXPECT_EQ(lb::socket_directory_path(), runtime_.socket_directory());
  // A relative XDG_RUNTIME_DIR is not used: the path falls back to /tmp with the effective user id
  // in the name, which keeps users apart.
  setenv("XDG_RUNTIME_DIR", "relative/path", 1);
  EXPECT_EQ(lb::socket_directory_path(), "/tmp/corvane-bridge-" + std::to_string(geteuid()));
  // The environment belongs to the whole process, so the variable is put back before the fixture
  // is destroyed.
  setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
}

TEST_F(SocketDirectoryTest, OnlyAPrivateRealDirectoryIsAccepted) {
  std::string directory = runtime_.socket_directory();
  // Nothing has been created yet. The check does not create the directory either, or the mkdir
  // that follows would fail.
  EXPECT_EQ(lb::checked_socket_directory().error().reason, "missing");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  EXPECT_EQ(lb::checked_socket_directory().value(), directory);
  struct Case {
    mode_t mode;
    bool accepted;
  };
  // Only the group and other bits decide: 0750 & 077 is 050 and is refused, while 0500 & 077 is 0
  // and is accepted although the owner cannot write.
  for (Case c : {Case{0700, true}, Case{0750, false}, Case{0705, false}, Case{0777, false}, Case{0500, true}}) {
    ASSERT_EQ(chmod(directory.c_str(), c.mode), 0);
    auto checked = lb::checked_socket_directory();
    EXPECT_EQ(checked.has_value(), c.accepted) << std::oct << c.mode;
    if (!c.accepted) {
      EXPECT_EQ(checked.error().reason, "open to group or others");
    }
  }
  ASSERT_EQ(chmod(directory.c_str(), 0700), 0);

  // A link to a private directory is not the directory.
  std::string elsewhere = runtime_.path() + "/elsewhere";
  // The name must be free before symlink can take it; rmdir succeeds because the directory is
  // still empty.
  ASSERT_EQ(rmdir(directory.c_str()), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), directory.c_str()), 0);
  // The target has mode 0700 and would pass if the link were followed, so this reason shows that
  // the link itself is examined.
  EXPECT_EQ(lb::checked_socket_directory().error().reason, "not a directory");
  EXPECT_EQ(display(lb::checked_socket_directory().error()),
            "socket directory " + directory + " refused: not a directory");
}

TEST_F(SocketDirectoryTest, RefusedDirectoryIsNeverListedOrConnected) {
  std::string directory = runtime_.socket_directory();
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // The umask can strip bits from the mode given to mkdir, so the open mode is set with chmod.
  ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
  ASSERT_NO_FATAL_FAILURE(leave_socket_file(directory + "/" + std::to_string(getpid())));
  EXPECT_TRUE(java_windows().empty());
  // The handle holds the process id in its upper 32 bits and a window number in the lower ones:
  // process 1234, window 1 gives 0x4D200000001. The cast comes before the shift because a 32-bit
  // value cannot be shifted by 32.
  EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(std::uint64_t(getpid()) << 32 | 1)));
  EXPECT_TRUE(std::filesystem::exists(directory + "/" + std::to_string(getpid()))) << "refused: left untouched";
}

TEST_F(SocketDirectoryTest, StaleSocketsAreSkippedAndDeadOnesRemoved) {
  std::string directory = runtime_.socket_directory();
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  std::string dead = directory + "/" + std::to_string(dead_pid());
  std::string unanswered = directory + "/" + std::to_string(getpid());  // alive, but nobody listens
  ASSERT_NO_FATAL_FAILURE(leave_socket_file(dead));
  ASSERT_NO_FATAL_FAILURE(leave_socket_file(unanswered));
  std::filesystem::create_directory(directory + "/not-a-pid");

  // Listing the windows is what removes the dead process's socket, so this call must come before
  // the checks on the files.
  EXPECT_TRUE(java_windows().empty());
  EXPECT_FALSE(std::filesystem::exists(dead)) << "the socket of a dead process is removed";
  EXPECT_TRUE(std::filesystem::exists(unanswered)) << "a live process's socket is kept";
  EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(std::uint64_t(getpid()) << 32 | 1)));
  EXPECT_EQ(live_reference_count(getpid()), -1);
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  EXPECT_FALSE(jabapi::GetAccessibleContextInfo(getpid(), 1, info.get()));
}

TEST(WireProtocolTest, FramesRoundTripTheirFields) {
  lb::wire::FrameWriter writer;
  writer.u8(7)
      .u32(0xDEADBEEF)
      .i32(-5)
      .i64(-1234567890123)
      .str(u"h\u00e9llo")
      .str(static_cast<const char16_t*>(nullptr));
  std::vector<std::byte> frame = writer.finish();
  std::uint32_t length = 0;
  std::memcpy(&length, frame.data(), 4);
  ASSERT_EQ(length, frame.size() - 4);
  lb::wire::FrameReader reader(std::span<const std::byte>(frame).subspan(4));
  EXPECT_EQ(reader.u8(), 7);
  EXPECT_EQ(reader.u32(), 0xDEADBEEFu);
  EXPECT_EQ(reader.i32(), -5);
  EXPECT_EQ(reader.i64(), -1234567890123);
  EXPECT_EQ(reader.str(), std::optional<std::u16string>(u"h\u00e9llo"));
  EXPECT_EQ(reader.str(), std::nullopt);
  EXPECT_TRUE(reader.ok());
  reader.u8();
  EXPECT_FALSE(reader.ok()) << "reading past the end fails";
}

TEST(WireProtocolTest, StringLongerThanTheBodyFails) {
  lb::wire::FrameWriter writer;
  // The 1000 is read back as a string length, but only two bytes, one UTF-16 unit, follow it.
  writer.u32(1000).u8(0x41).u8(0);
  std::vector<std::byte> frame = writer.finish();
  lb::wire::FrameReader reader(std::span<const std::byte>(frame).subspan(4));
  EXPECT_EQ(reader.str(), std::nullopt);
  EXPECT_FALSE(reader.ok());
}

std::string hex(const std::vector<std::byte>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::byte b : bytes) {
    text += kDigits[std::to_integer<unsigned>(b) >> 4];
    text += kDigits[std::to_integer<unsigned>(b) & 15];
  }
  return text;
}

// The writers generated from the wire table put a request's fields on the wire
// in the table's order and widths, after the length, the id 0 and the opcode
// (the agent's decoder reads the same table; the end-to-end tests check that
// it reads each request whole).
TEST(WireRequestsTest, WritersPutTheTablesLayoutOnTheWire) {
  namespace rq = lb::wire::requests;
  struct Case {
    const char* what;
    lb::wire::FrameWriter frame;
    const char* bytes;  // after the length prefix
  };
  lb::wire::FrameWriter actions = rq::do_actions(0x0102030405060708, 2);
  rq::do_actions_name(actions, u"ab");
  rq::do_actions_name(actions, u"");
  lb::wire::FrameWriter keys = rq::post_keys(7, 1);
  rq::post_keys_stroke(keys, 0x41, 3, 0x20AC);
  lb::wire::FrameWriter roots = rq::subtrees(2, 1000, 1);
  rq::subtrees_root(roots, -1, 5);
  Case cases[] = {
      {"CHILD", rq::child(0x0102030405060708, -2),
       "00000000"
       "06"
       "0807060504030201"
       "feffffff"},
      {"LIST_WINDOWS", rq::list_windows(),
       "00000000"
       "01"},
      {"SELECTION_CHANGE", rq::selection_change(9, 4, 300),
       "00000000"
       "2a"
       "0900000000000000"
       "04"
       "2c010000"},
      {"CLICK", rq::click(0xAABBCCDD, -5, 6, 3, 2, 8),
       "00000000"
       "3c"
       "ddccbbaa"
       "fbffffff"
       "06000000"
       "03"
       "02"
       "08000000"},
      {"DO_ACTIONS", std::move(actions),
       "00000000"
       "0d"
       "0807060504030201"
       "02000000"
       "02000000"
       "61006200"
       "00000000"},
      {"POST_KEYS", std::move(keys),
       "00000000"
       "32"
       "07000000"
       "01000000"
       "41000000"
       "03000000"
       "ac20"},
      {"SUBTREES", std::move(roots),
       "00000000"
       "1f"
       "02000000"
       "e8030000"
       "01000000"
       "ffffffffffffffff"
       "05000000"},
  };
  for (Case& c : cases) {
    std::vector<std::byte> frame = c.frame.finish();
    ASSERT_GE(frame.size(), 4u) << c.what;
    std::uint32_t length = 0;
    std::memcpy(&length, frame.data(), 4);
    EXPECT_EQ(length, frame.size() - 4) << c.what;
    EXPECT_EQ(hex(std::vector<std::byte>(frame.begin() + 4, frame.end())), c.bytes) << c.what;
  }
}

}  // namespace
}  // namespace corvane::testing
