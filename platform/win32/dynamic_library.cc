// Dynamic libraries on Windows: LoadLibraryA, GetProcAddress, FreeLibrary;
// the executable's own path from GetModuleFileNameW.
#include <filesystem>
#include <string>

#include "platform/win32/win32.h"

namespace corvane::platform {

LibraryHandle load_library(const char* name) {
  if (name == nullptr) return nullptr;
  // A name without a path is searched for the way the system searches for any
  // library (the executable's directory first); ".dll" is implied.
  return static_cast<LibraryHandle>(LoadLibraryA(name));
}

void* find_symbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
  // The caller casts back to the entry point's own function type.
  return reinterpret_cast<void*>(symbol);
}

bool free_library(LibraryHandle library) {
  if (library == nullptr) return false;
  return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

bool is_library_loaded(const char* name) {
  if (name == nullptr) return false;
  // Finds a loaded module only, and counts no use of it.
  return GetModuleHandleA(name) != nullptr;
}

std::filesystem::path executable_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

}  // namespace corvane::platform
