// Dynamic libraries on POSIX: dlopen, dlsym, dlclose.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace corvane::platform {

LibraryHandle load_library(const char* name) {
  if (name == nullptr) return nullptr;
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

bool free_library(LibraryHandle library) {
  if (library == nullptr) return false;
  return dlclose(library) == 0;
}

std::vector<std::string> bridge_library_candidates() {
  constexpr const char* kName = "libcorvane-bridge.so";
  std::vector<std::string> candidates;
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && executable.has_parent_path()) {
    const std::filesystem::path dir = executable.parent_path();
    candidates.push_back((dir / kName).string());
    candidates.push_back((dir / ".." / "lib" / "corvane" / kName).string());
  }
  // A bare name makes dlopen search the dynamic loader's path.
  candidates.emplace_back(kName);
  return candidates;
}

}  // namespace corvane::platform
