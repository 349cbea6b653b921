/*
 * Writes the snapshot as indented XML by a depth-first walk from node 0. A stack of open elements
 * holds each node with the position of its next child; a start tag is written on reaching a node,
 * its end tag once its children are used up. Role names and attribute values pass through the two
 * escaping functions.
 */
#include "webdriver/page_source.h"

#include <utility>
#include <vector>

#include "webdriver/element_refs.h"

namespace corvane::webdriver {
namespace {

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

void attribute(std::string& out, const char* name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += xml_attribute_text(value);
  out += '"';
}

std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) {
    if (!out.empty()) out += ',';
    out += value;
  }
  return out;
}

}  // namespace

// Works byte by byte, so a two-byte UTF-8 character becomes two underscores. "3d view" gives
// "_3d_view", and an empty role "_".
std::string xml_name_of_role(std::string_view role) {
  std::string name;
  for (char c : role) name += name_character(c) ? c : '_';
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.') name.insert(0, "_");
  return name;
}

std::string xml_attribute_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        // A parser turns literal line breaks and tabs in an attribute into spaces; character
        // references survive.
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        // The unsigned copy matters: as a signed char, UTF-8 bytes from 0x80 up would compare as
        // negative and be replaced.
        if (byte < 0x20) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string page_source(const Tree& tree) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const Node* root = tree.get(0);
  if (root == nullptr) return out + "<window/>\n";
  // Iterative, so that a deep tree does not deepen the stack: (node, next child to write).
  std::vector<std::pair<const Node*, std::size_t>> open;
  auto start = [&](const Node& node) {
    out += std::string(open.size() * 2, ' ') + "<" + xml_name_of_role(node.role());
    attribute(out, "name", node.name());
    attribute(out, "description", node.description());
    attribute(out, "states", joined(node.states()));
    attribute(out, "x", std::to_string(node.x()));
    attribute(out, "y", std::to_string(node.y()));
    attribute(out, "width", std::to_string(node.width()));
    attribute(out, "height", std::to_string(node.height()));
    attribute(out, "index", std::to_string(node.index_in_parent()));
    attribute(out, "children_count", std::to_string(node.children_count()));
    attribute(out, "id", to_text(ref_of(tree, node)));
    bool has_children = false;
    // A child id may have no node in the tree; an element whose children are all missing is closed
    // at once and never pushed.
    for (NodeId child : node.children()) has_children = has_children || tree.get(child) != nullptr;
    if (!has_children) {
      out += "/>\n";
      return false;
    }
    out += ">\n";
    return true;
  };
  if (start(*root)) open.emplace_back(root, 0);
  while (!open.empty()) {
    auto& [node, next] = open.back();
    if (next >= node->children().size()) {
      // Built before the pop, because `node` refers into the entry being removed. After it, the
      // stack size is again the depth the start tag was indented by.
      const std::string end = "</" + xml_name_of_role(node->role()) + ">\n";
      open.pop_back();
      out += std::string(open.size() * 2, ' ') + end;
      continue;
    }
    // The position advances before the push below, which may reallocate the stack and invalidate
    // `next`.
    const Node* child = tree.get(node->children()[next++]);
    if (child == nullptr) continue;
    if (start(*child)) open.emplace_back(child, 0);
  }
  return out;
}

}  // namespace corvane::webdriver
