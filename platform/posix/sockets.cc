// The bind probe on POSIX: a plain socket bound as gRPC binds its listeners
// (SO_REUSEADDR, IPv6 dual-stack), reporting errno and strerror's text.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace corvane::platform {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which need
// not be in `buffer`), the XSI one fills `buffer` and returns a status.
[[maybe_unused]] const char* strerror_result(const char* text, const char* /*buffer*/) { return text; }
[[maybe_unused]] const char* strerror_result(int /*status*/, const char* buffer) { return buffer; }

OsError os_error(int code) {
  std::array<char, 256> buffer{};
  const char* text = strerror_result(::strerror_r(code, buffer.data(), buffer.size()), buffer.data());
  return OsError{code, std::string(text)};
}

socklen_t to_sockaddr(const SocketAddressBytes& address, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof storage);
  if (address.family == SocketAddressBytes::Family::IPv4) {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(address.port);
    std::memcpy(&ipv4->sin_addr, address.octets.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
  ipv6->sin6_family = AF_INET6;
  ipv6->sin6_port = htons(address.port);
  std::memcpy(&ipv6->sin6_addr, address.octets.data(), 16);
  ipv6->sin6_scope_id = address.scope_id;
  return sizeof(sockaddr_in6);
}

}  // namespace

std::optional<OsError> probe_bind(const SocketAddressBytes& address) {
  sockaddr_storage storage{};
  const socklen_t length = to_sockaddr(address, storage);
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error(errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (storage.ss_family == AF_INET6) {
    // gRPC listens dual-stack where it can.
    const int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length);
  const int bind_error = errno;
  ::close(fd);
  if (result != 0) return os_error(bind_error);
  return std::nullopt;
}

}  // namespace corvane::platform
