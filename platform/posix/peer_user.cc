// The owner of a loopback connection's client end on Linux, from the kernel's
// socket tables. Each line of /proc/net/tcp and /proc/net/tcp6 after the
// heading reads
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
// with an address written as the hexadecimal image of its bytes as the
// kernel stores them, 32 bits at a time in host order ("0100007F:D431" is
// 127.0.0.1:54321 on a little-endian machine), and `uid` the socket's owner.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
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

std::optional<std::uint32_t> parse_hex32(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

struct Endpoint {
  Address16 address{};
  std::uint16_t port = 0;
};

// "ADDR:PORT" with ADDR 8 (IPv4) or 32 (IPv6) hexadecimal digits.
std::optional<Endpoint> parse_endpoint(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (port.size() != 4) return std::nullopt;
  const auto port_value = parse_hex32(std::string(4, '0') + std::string(port));
  if (!port_value) return std::nullopt;
  Endpoint endpoint;
  endpoint.port = static_cast<std::uint16_t>(*port_value);
  if (address.size() != 8 && address.size() != 32) return std::nullopt;
  Address16 bytes{};
  for (std::size_t word = 0; word < address.size() / 8; ++word) {
    const auto value = parse_hex32(address.substr(word * 8, 8));
    if (!value) return std::nullopt;
    // The kernel printed each 32-bit word as a host-order integer: its bytes
    // in memory are the address bytes.
    std::memcpy(bytes.data() + word * 4, &*value, 4);
  }
  if (address.size() == 8) {
    endpoint.address = Address16{};
    endpoint.address[10] = 0xff;
    endpoint.address[11] = 0xff;
    std::memcpy(endpoint.address.data() + 12, bytes.data(), 4);
  } else {
    endpoint.address = bytes;
  }
  return endpoint;
}

// The owner uid of the socket with these endpoints in one table; nullopt when absent.
std::optional<unsigned long> find_owner(const char* table, const Endpoint& local, const Endpoint& remote) {
  std::ifstream in(table);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid)) continue;
    const auto found_local = parse_endpoint(local_text);
    if (!found_local || found_local->port != local.port || found_local->address != local.address) continue;
    const auto found_remote = parse_endpoint(remote_text);
    if (!found_remote || found_remote->port != remote.port || found_remote->address != remote.address) continue;
    return uid;
  }
  return std::nullopt;
}

}  // namespace

PeerUser loopback_peer_user(const SocketAddressBytes& peer, const SocketAddressBytes& server) {
  const Endpoint local{as_ipv6(peer), peer.port};
  const Endpoint remote{as_ipv6(server), server.port};
  // The client's socket is in tcp when it is an IPv4 socket, in tcp6 when IPv6.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (const auto uid = find_owner(table, local, remote)) {
      return *uid == static_cast<unsigned long>(::geteuid()) ? PeerUser::Same : PeerUser::Other;
    }
  }
  return PeerUser::Unknown;
}

}  // namespace corvane::platform
