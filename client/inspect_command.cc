// corvane inspect [--open]: the URL (with its token) of the inspector of the server that --server
// names, read from the file that server keeps in the user's runtime directory
// (inspector_server/url_file.h); --open hands it to the desktop's browser (xdg-open).
#include <fstream>
#include <string>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "client/command.h"
#include "inspector_server/url_file.h"

namespace corvane::client {
namespace {

// What the server writes: http://, an address, and the path with its token; nothing a shell or a
// terminal would read otherwise.
bool plausible_url(const std::string& url) {
  if (!url.starts_with("http://") || url.size() > 512) return false;
  for (char c : url) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view(":/?=.[]%_-").find(c) != std::string_view::npos;
    if (!safe) return false;
  }
  return true;
}

class InspectCommand final : public Command {
 public:
  explicit InspectCommand(CLI::App& command) {
    command.add_flag("--open", open_, "Open the page in the desktop's web browser (xdg-open)");
  }

  int run(CommandSession& session) override {
    const std::optional<std::string> file = inspector::inspector_url_file(session.server());
    if (!file) return fail(session, "XDG_RUNTIME_DIR is not set, so the inspector's URL cannot be looked up");
    std::ifstream in(*file);
    std::string url;
    if (!in || !std::getline(in, url)) {
      return fail(session, "no inspector runs beside the server at " + session.server() + " (no " + *file +
                               "); start corvane-server with --inspector [ADDRESS:]PORT");
    }
    if (!plausible_url(url)) return fail(session, *file + " does not hold an inspector URL");
    if (open_) {
      if (const std::optional<std::string> error = open_in_browser(url)) return fail(session, *error);
    }
    return session.finish(session.json() ? "{\"url\":\"" + url + "\"}\n" : url + "\n");
  }

 private:
  static int fail(CommandSession& session, const std::string& message) {
    return session.finish(std::unexpected(CommandFailure{grpc::StatusCode::NOT_FOUND, message, kExitNotFound}));
  }

  static std::optional<std::string> open_in_browser(const std::string& url) {
#ifdef _WIN32
    (void)url;
    return "--open is not offered on Windows: open the URL above";
#else
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      return "xdg-open could not be started: open the URL by hand";
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "xdg-open could not open the URL: open it by hand";
    }
    return std::nullopt;
#endif
  }

  bool open_ = false;
};
const RegisteredCommand<InspectCommand> kInspect(
    {"inspect", "Print the URL of the server's live inspector page (started with --inspector), or --open it", 275});

}  // namespace
}  // namespace corvane::client
