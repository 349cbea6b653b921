// Where the inspector's URL is kept for `corvane inspect`: $XDG_RUNTIME_DIR/corvane-inspector-ADDRESS.url,
// ADDRESS being the gRPC port's bound address as socket_address.h writes it, with ':', '[', ']', '%'
// and '/' as '_'. The server writes it with mode 0600 and removes it when it stops; the command line
// reads it. Header only, so that the client shares the name without linking the server.
#ifndef CORVANE_INSPECTOR_SERVER_URL_FILE_H_
#define CORVANE_INSPECTOR_SERVER_URL_FILE_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::inspector {

// None without XDG_RUNTIME_DIR.
inline std::optional<std::string> inspector_url_file(const std::string& grpc_address) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  std::string name = grpc_address;
  for (char& c : name) {
    if (c == ':' || c == '[' || c == ']' || c == '%' || c == '/') c = '_';
  }
  return std::string(runtime) + "/corvane-inspector-" + name + ".url";
}

}  // namespace corvane::inspector

#endif  // CORVANE_INSPECTOR_SERVER_URL_FILE_H_
