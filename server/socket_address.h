// SocketAddress: a numeric IPv4 or IPv6 socket address, parsed from text and shown in canonical form.
//
// parse_socket_address accepts exactly "a.b.c.d:port" (four decimal parts 0-255 without leading
// zeros) or "[ipv6]:port" / "[ipv6%scope]:port" (RFC 4291 text, hex groups of at most four digits,
// one "::", an optional trailing dotted IPv4 part; decimal 32-bit scope id), with a decimal port
// 0-65535; the port and the scope id may have leading zeros. Host names are never resolved.
// to_text gives the canonical form: IPv4 "a.b.c.d:port"; IPv6 in the compressed form of RFC 5952
// ("::ffff:a.b.c.d" for IPv4-mapped addresses) inside brackets, "%scope" inside the brackets only
// when the scope id is not 0, then ":port".
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct SocketAddress {
  enum class Family { IPv4, IPv6 };
  Family family = Family::IPv4;
  std::array<std::uint8_t, 16> octets{};  // IPv4 uses the first four
  std::uint32_t scope_id = 0;             // IPv6 only
  std::uint16_t port = 0;
};

struct InvalidSocketAddress {};
std::string display(const InvalidSocketAddress& error);  // "invalid socket address syntax"

std::expected<SocketAddress, InvalidSocketAddress> parse_socket_address(std::string_view text);

std::string to_text(const SocketAddress& address);

// Whether the address is a loopback address: IPv4 127.0.0.0/8, IPv6 ::1, or an IPv4-mapped IPv6
// address in 127.0.0.0/8.
bool is_loopback(const SocketAddress& address);

// The client address in gRPC's peer text for a TCP connection ("ipv4:127.0.0.1:54321",
// "ipv6:[::1]:54321"); nothing for any other form.
std::optional<SocketAddress> parse_grpc_peer(std::string_view peer);

}  // namespace corvane
