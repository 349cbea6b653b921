// The owner of a loopback connection's client end on Linux, from the kernel's
// socket tables. Each line of /proc/net/tcp and /proc/net/tcp6 after the
// heading reads
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
// with an address written as the hexadecimal image of its bytes as the
// kernel stores them, 32 bits at a time in host order ("0100007F:D431" is
// 127.0.0.1:54321 on a little-endian machine), and `uid` the socket's owner.
// Every call reads the tables afresh (a port can change hands between calls),
// so the endpoints are written in that same form once and the lines are
// compared as text.
//
// Reading those files makes the kernel walk its whole connection table, which
// costs milliseconds per call on a busy machine; the same table answers a
// question about one connection directly through the socket-diagnostics
// netlink interface (NETLINK_SOCK_DIAG, an exact lookup by both endpoints,
// with the owner uid in the answer). That is asked first; the files serve
// where the interface is missing.
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace corvane::platform {
namespace {

using Address16 = std::array<std::uint8_t, 16>;

// IPv4 addresses become their IPv4-mapped IPv6 form, so both tables compare alike.
Address16 as_ipv6(const SocketAddressBytes& address) {
  if (address.family == SocketAddressBytes::Family::IPv6) return address.octets;
  Address16 mapped{};
  mapped[10] = 0xff;
  mapped[11] = 0xff;
  std::memcpy(mapped.data() + 12, address.octets.data(), 4);
  return mapped;
}

bool is_ipv4_mapped(const Address16& address) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  return address[10] == 0xff && address[11] == 0xff;
}

// "<hex words>:<hex port>" as the kernel prints it: `words` 32-bit words from `bytes`.
std::string table_text(const std::uint8_t* bytes, std::size_t words, std::uint16_t port) {
  std::string text;
  char piece[16];
  for (std::size_t word = 0; word < words; ++word) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + word * 4, 4);
    std::snprintf(piece, sizeof piece, "%08X", static_cast<unsigned>(value));
    text += piece;
  }
  std::snprintf(piece, sizeof piece, ":%04X", static_cast<unsigned>(port));
  return text + piece;
}

// The whole of a /proc file; nullopt when it cannot be read.
std::optional<std::string> read_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

// The next blank-separated field of `line` from `at`; empty at the end.
std::string_view next_field(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

// The owner uid of the socket with these endpoints in one table; nullopt when absent.
std::optional<unsigned long> find_owner(const char* table, std::string_view local, std::string_view remote) {
  const auto content = read_file(table);
  if (!content) return std::nullopt;
  std::string_view rest(*content);
  bool heading = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (heading) {
      heading = false;
      continue;
    }
    std::size_t at = 0;
    next_field(line, at);  // slot
    if (next_field(line, at) != local) continue;
    if (next_field(line, at) != remote) continue;
    for (int skip = 0; skip < 4; ++skip) next_field(line, at);  // state, queues, timer, retransmits
    const std::string_view uid = next_field(line, at);
    if (uid.empty()) return std::nullopt;
    unsigned long value = 0;
    for (const char c : uid) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
  }
  return std::nullopt;
}

struct DiagAnswer {
  bool answered = false;             // false: the interface could not be used
  std::optional<unsigned long> uid;  // nullopt: no such connection
};

DiagAnswer diag_owner(const Address16& local, std::uint16_t local_port, const Address16& remote,
                      std::uint16_t remote_port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return {};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET6;  // IPv4-mapped endpoints are looked up among IPv4 ones
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(local_port);
  message.request.id.idiag_dport = htons(remote_port);
  std::memcpy(message.request.id.idiag_src, local.data(), 16);
  std::memcpy(message.request.id.idiag_dst, remote.data(), 16);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  DiagAnswer answer;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    ::close(fd);
    return answer;
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t got = 0;
  do {
    got = ::recv(fd, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return answer;
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
  if (!NLMSG_OK(header, static_cast<unsigned>(got))) return answer;
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    // No such connection is an answer; anything else means the interface is of no use here.
    if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) answer.answered = true;
    return answer;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return answer;
  }
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  answer.answered = true;
  answer.uid = found->idiag_uid;
  return answer;
}

}  // namespace

PeerUser loopback_peer_user(const SocketAddressBytes& peer, const SocketAddressBytes& server) {
  const Address16 local = as_ipv6(peer);
  const Address16 remote = as_ipv6(server);
  if (const DiagAnswer answer = diag_owner(local, peer.port, remote, server.port); answer.answered) {
    if (!answer.uid) return PeerUser::Unknown;
    return *answer.uid == static_cast<unsigned long>(::geteuid()) ? PeerUser::Same : PeerUser::Other;
  }
  // An IPv6 client socket (dual-stack ones included, as gRPC makes them) is in tcp6; an IPv4 one,
  // possible only between IPv4 addresses, in tcp.
  std::optional<unsigned long> uid =
      find_owner("/proc/net/tcp6", table_text(local.data(), 4, peer.port), table_text(remote.data(), 4, server.port));
  if (!uid && is_ipv4_mapped(local) && is_ipv4_mapped(remote)) {
    uid = find_owner("/proc/net/tcp", table_text(local.data() + 12, 1, peer.port),
                     table_text(remote.data() + 12, 1, server.port));
  }
  if (!uid) return PeerUser::Unknown;
  return *uid == static_cast<unsigned long>(::geteuid()) ? PeerUser::Same : PeerUser::Other;
}

}  // namespace corvane::platform
