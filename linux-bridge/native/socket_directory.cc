/*
 * Works out where the current user's JVM sockets live, checks that directory's type, owner and
 * mode, and turns its entries into a sorted list of live pids. Callers run the check first and
 * pass the resulting path to the listing, which does not repeat it.
 */
#include "linux-bridge/native/socket_directory.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace corvane::linux_bridge {

std::string display(const UnfitSocketDirectory& error) {
  return "socket directory " + error.path + " refused: " + error.reason;
}

std::string socket_directory_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the /tmp path, where the effective uid
  // keeps users apart.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/corvane-bridge";
  return "/tmp/corvane-bridge-" + std::to_string(geteuid());
}

std::expected<std::string, UnfitSocketDirectory> checked_socket_directory() {
  std::string path = socket_directory_path();
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a directory fails the next test.
  if (lstat(path.c_str(), &info) != 0) return std::unexpected(UnfitSocketDirectory{path, "missing"});
  if (!S_ISDIR(info.st_mode)) return std::unexpected(UnfitSocketDirectory{path, "not a directory"});
  if (info.st_uid != geteuid()) return std::unexpected(UnfitSocketDirectory{path, "owned by another user"});
  // Mode 0700 passes; 0750 leaves 050 under the mask and is refused.
  if ((info.st_mode & 077) != 0) return std::unexpected(UnfitSocketDirectory{path, "open to group or others"});
  return path;
}

std::string socket_path(const std::string& directory, std::int32_t pid) {
  return directory + "/" + std::to_string(pid);
}

std::vector<std::int32_t> list_vm_sockets(const std::string& directory) {
  std::vector<std::int32_t> pids;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return pids;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a positive number, which drops ".", ".." and "12a". Zero and
    // negatives must not reach kill(), where they address process groups.
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    // Signal 0 only tests for existence. Other errors, such as EPERM, mean the process may exist,
    // so its socket stays.
    if (kill(pid, 0) != 0 && errno == ESRCH) {
      unlink(socket_path(directory, pid).c_str());
      continue;
    }
    pids.push_back(pid);
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace corvane::linux_bridge
