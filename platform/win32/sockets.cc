// The bind probe on Windows: Winsock, started once per process (the first
// probe starts it; it stays up until the process ends, as gRPC's own does),
// reporting WSAGetLastError and FormatMessage's text.
//
// No SO_REUSEADDR here: on Windows it lets a socket bind over another
// process's listener, so the probe would stop seeing "address in use";
// binding over connections in TIME_WAIT is allowed there without it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "platform/win32/win32.h"

namespace corvane::platform {
namespace {

OsError os_error(int code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (length > 0 && text != nullptr) {
    DWORD end = length;
    // The system's texts end in ".\r\n"; the report adds its own layout.
    while (end > 0 &&
           (text[end - 1] == L'\r' || text[end - 1] == L'\n' || text[end - 1] == L' ' || text[end - 1] == L'.')) {
      --end;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(end), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      utf8.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(end), utf8.data(), bytes, nullptr, nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  if (utf8.empty()) utf8 = "unknown error " + std::to_string(code);
  return OsError{code, std::move(utf8)};
}

// 0 once Winsock is up, otherwise WSAStartup's error.
int start_winsock() {
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return status;
}

}  // namespace

std::optional<OsError> probe_bind(const SocketAddressBytes& address) {
  if (const int status = start_winsock(); status != 0) return os_error(status);
  sockaddr_storage storage{};
  int length = 0;
  if (address.family == SocketAddressBytes::Family::IPv4) {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(address.port);
    std::memcpy(&ipv4->sin_addr, address.octets.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(address.port);
    std::memcpy(&ipv6->sin6_addr, address.octets.data(), 16);
    ipv6->sin6_scope_id = address.scope_id;
    length = sizeof(sockaddr_in6);
  }
  const SOCKET socket = WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return os_error(WSAGetLastError());
  if (storage.ss_family == AF_INET6) {
    // gRPC listens dual-stack where it can.
    const DWORD zero = 0;
    setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero);
  }
  const int result = bind(socket, reinterpret_cast<const sockaddr*>(&storage), length);
  const int bind_error = result != 0 ? WSAGetLastError() : 0;
  closesocket(socket);
  if (result != 0) return os_error(bind_error);
  return std::nullopt;
}

}  // namespace corvane::platform
