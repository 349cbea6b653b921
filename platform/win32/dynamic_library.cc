// Dynamic libraries on Windows: LoadLibraryA, GetProcAddress, FreeLibrary.
#include <string>
#include <vector>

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

std::vector<std::string> bridge_library_candidates() { return {"WINDOWSACCESSBRIDGE-64"}; }

}  // namespace corvane::platform
