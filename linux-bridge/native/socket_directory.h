// The per-user directory where every JVM with the agent listens on a socket
// named by its pid, and the checks the library applies before trusting it.
//
// The directory is $XDG_RUNTIME_DIR/corvane-bridge/ when XDG_RUNTIME_DIR is an
// absolute path, else /tmp/corvane-bridge-<euid>/ (the same rule as the agent).
// It is trusted only when it is a real directory (not a symbolic link), owned by
// the effective user, and without any group or other permission bits: anybody
// who could plant a socket there could impersonate an application.
//
// All functions are thread-safe; they read the environment and the file system
// at each call and keep no state.
#ifndef CORVANE_LINUX_BRIDGE_NATIVE_SOCKET_DIRECTORY_H_
#define CORVANE_LINUX_BRIDGE_NATIVE_SOCKET_DIRECTORY_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvane::linux_bridge {

struct UnfitSocketDirectory {
  std::string path;
  std::string reason;  // "missing", "not a directory", "owned by another user", ...
};
std::string display(const UnfitSocketDirectory& error);

// The directory path for the current environment (not checked).
std::string socket_directory_path();

// The directory path when it exists and passes the checks.
std::expected<std::string, UnfitSocketDirectory> checked_socket_directory();

// The socket of one JVM in a directory.
std::string socket_path(const std::string& directory, std::int32_t pid);

// The pids of the sockets in a checked directory, ascending. A socket whose
// process no longer exists is stale: it is removed and not listed.
std::vector<std::int32_t> list_vm_sockets(const std::string& directory);

}  // namespace corvane::linux_bridge

#endif  // CORVANE_LINUX_BRIDGE_NATIVE_SOCKET_DIRECTORY_H_
