// Dynamic libraries on POSIX: dlopen, dlsym, dlclose; the executable's own
// path from /proc/self/exe.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace corvane::platform {

// Turns null arguments into plain failures before they reach the dynamic loader; a loaded handle
// serves lookups until it is freed.
LibraryHandle load_library(const char* name) {
  if (name == nullptr) return nullptr;
  // RTLD_NOW makes an unresolved symbol fail the load here, not at a later call.
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(LibraryHandle library, const char* name) {
  // On Linux dlsym reads a null handle as RTLD_DEFAULT and would search the global scope.
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

bool free_library(LibraryHandle library) {
  if (library == nullptr) return false;
  // dlclose drops one reference, so each successful load needs its own free.
  return dlclose(library) == 0;
}

bool is_library_loaded(const char* name) {
  if (name == nullptr) return false;
  // RTLD_NOLOAD finds a loaded library only, and counts one more use of it.
  LibraryHandle library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

std::filesystem::path executable_directory() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

}  // namespace corvane::platform
