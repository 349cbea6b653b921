// The owner of a loopback connection's client end on Windows: the TCP table
// with owning process ids (GetExtendedTcpTable) gives the process of the
// client's endpoint; that process's token gives its user, compared with the
// user of this process's token.
// winsock2.h before the headers that bring windows.h in.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/win32.h"

namespace corvane::platform {
namespace {

using Address16 = std::array<std::uint8_t, 16>;

Address16 as_ipv6(const SocketAddressBytes& address) {
  if (address.family == SocketAddressBytes::Family::IPv6) return address.octets;
  Address16 mapped{};
  mapped[10] = 0xff;
  mapped[11] = 0xff;
  std::memcpy(mapped.data() + 12, address.octets.data(), 4);
  return mapped;
}

Address16 from_ipv4(DWORD network_order) {
  Address16 mapped{};
  mapped[10] = 0xff;
  mapped[11] = 0xff;
  std::memcpy(mapped.data() + 12, &network_order, 4);
  return mapped;
}

Address16 from_ipv6(const UCHAR (&bytes)[16]) {
  Address16 address{};
  std::memcpy(address.data(), bytes, 16);
  return address;
}

// The table's ports are in network order in the low 16 bits.
std::uint16_t port_of(DWORD network_order) { return ntohs(static_cast<u_short>(network_order & 0xffff)); }

// The table for one address family, grown until it fits; empty on failure.
std::vector<unsigned char> tcp_table(ULONG family) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                             TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (status == NO_ERROR) return buffer;
    if (status != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(size);
  }
  return {};
}

std::optional<DWORD> owning_process(const Address16& local, std::uint16_t local_port, const Address16& remote,
                                    std::uint16_t remote_port) {
  if (auto table = tcp_table(AF_INET); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (port_of(row.dwLocalPort) == local_port && port_of(row.dwRemotePort) == remote_port &&
          from_ipv4(row.dwLocalAddr) == local && from_ipv4(row.dwRemoteAddr) == remote) {
        return row.dwOwningPid;
      }
    }
  }
  if (auto table = tcp_table(AF_INET6); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
      if (port_of(row.dwLocalPort) == local_port && port_of(row.dwRemotePort) == remote_port &&
          from_ipv6(row.ucLocalAddr) == local && from_ipv6(row.ucRemoteAddr) == remote) {
        return row.dwOwningPid;
      }
    }
  }
  return std::nullopt;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The TOKEN_USER of a process; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return {};
  const UniqueHandle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

}  // namespace

PeerUser loopback_peer_user(const SocketAddressBytes& peer, const SocketAddressBytes& server) {
  const auto pid = owning_process(as_ipv6(peer), peer.port, as_ipv6(server), server.port);
  if (!pid) return PeerUser::Unknown;
  const auto own = token_user(GetCurrentProcess());
  if (own.empty()) return PeerUser::Unknown;
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  // A process this user may not even query runs as someone else (or elevated).
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED ? PeerUser::Other : PeerUser::Unknown;
  const auto theirs = token_user(process.get());
  if (theirs.empty()) return PeerUser::Other;
  const auto* own_user = reinterpret_cast<const TOKEN_USER*>(own.data());
  const auto* their_user = reinterpret_cast<const TOKEN_USER*>(theirs.data());
  return EqualSid(own_user->User.Sid, their_user->User.Sid) ? PeerUser::Same : PeerUser::Other;
}

}  // namespace corvane::platform
