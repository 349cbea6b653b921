// Get Page Source: the window's snapshot as XML. Each element is named by its role (blanks and
// other characters a name cannot hold as `_`), with its fields as attributes (name, description,
// states, x, y, width, height, index, children_count) and its element reference as `id`, so that a
// client may parse it, look an element up and use its reference.
//
// Thread safety: the caller holds the snapshot's lock (shared is enough).
#ifndef CORVANE_WEBDRIVER_PAGE_SOURCE_H_
#define CORVANE_WEBDRIVER_PAGE_SOURCE_H_

#include <string>
#include <string_view>

#include "wrapper/snapshot/tree.h"

namespace corvane::webdriver {

// An XML name for a role: "push button" is push_button; a name never starts with a digit.
std::string xml_name_of_role(std::string_view role);
// Text escaped for an attribute value; characters XML 1.0 cannot hold become U+FFFD.
std::string xml_attribute_text(std::string_view text);

std::string page_source(const Tree& tree);

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_PAGE_SOURCE_H_
