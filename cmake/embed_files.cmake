# Writes OUT, a C++ source that defines corvane::inspector::page_files() (inspector_server/page_files.h)
# with every file below DIR as bytes in the program. Without DIR (no Node.js at build time) the list
# holds one index.html that says how to build the page.
#   cmake -DDIR=... -DOUT=... -P embed_files.cmake
set(entries "")
set(arrays "")
set(index 0)
if(DIR AND EXISTS "${DIR}/index.html")
  file(GLOB_RECURSE files RELATIVE "${DIR}" "${DIR}/*")
  list(SORT files)
else()
  set(files "")
endif()
foreach(name IN LISTS files)
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(type "application/octet-stream")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(name MATCHES "\\.png$")
    set(type "image/png")
  endif()
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  string(APPEND arrays "constexpr char kMissing[] = \"<!doctype html><title>corvane inspector</title><p>This corvane-server \"
    \"was built without the inspector's page: install Node.js and npm (scripts/install-deps.sh) and build again.\";\n")
  string(APPEND entries "    {\"/index.html\", \"text/html; charset=utf-8\", {kMissing, sizeof kMissing - 1}},\n")
endif()
file(WRITE "${OUT}.tmp" "// Made by cmake/embed_files.cmake from the built inspector page; do not edit.
#include \"inspector_server/page_files.h\"

namespace corvane::inspector {
namespace {
${arrays}
const PageFile kFiles[] = {
${entries}};
}  // namespace

std::span<const PageFile> page_files() { return kFiles; }

}  // namespace corvane::inspector
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
