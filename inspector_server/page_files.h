// The inspector page's files (inspector/, built with Vite), bundled into the program at build time
// by cmake/embed_files.cmake: nothing is fetched when the page runs. Without Node.js at build time
// the list holds one page that says so.
#ifndef CORVANE_INSPECTOR_SERVER_PAGE_FILES_H_
#define CORVANE_INSPECTOR_SERVER_PAGE_FILES_H_

#include <span>
#include <string_view>

namespace corvane::inspector {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/inspector.js", ...
  std::string_view content_type;
  std::string_view bytes;
};

std::span<const PageFile> page_files();

}  // namespace corvane::inspector

#endif  // CORVANE_INSPECTOR_SERVER_PAGE_FILES_H_
