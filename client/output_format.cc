#include "client/output_format.h"

#include <algorithm>
#include <utility>

#include "client/json_writer.h"
#include "client/terminal_text.h"
#include "client/text_table.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

// Copies the protobuf list into the type that JsonWriter writes as an array of strings.
std::vector<std::string> to_vector(const google::protobuf::RepeatedPtrField<std::string>& items) {
  return {items.begin(), items.end()};
}

// Items are joined by a bare comma and are not escaped, so the result is for display and cannot be
// split back reliably if an item holds a comma.
std::string joined(const google::protobuf::RepeatedPtrField<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

// Lines "key  value" with the values aligned; keys are ASCII.
std::string key_value_lines(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The longest key sets the column: with accessible_selection (20 characters) as the longest,
  // name gets 20 - 4 + 2 = 18 spaces and its value starts after 22 characters.
  std::size_t width = 0;
  for (const auto& [key, value] : pairs) width = std::max(width, key.size());
  std::string out;
  for (const auto& [key, value] : pairs) {
    std::string line = key;
    line.append(width - key.size() + 2, ' ');
    // Escaping comes before the trim below, which removes the padding when the value is empty. The
    // trim relies on a non-empty key to stop at, since back() on an empty string is undefined.
    line += printable(value);
    while (line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

// Every JSON result passes through here, so each ends in exactly one newline. The writer's
// containers must all be closed by then.
std::string document(const JsonWriter& writer) { return writer.text() + "\n"; }

void write_element(JsonWriter& json, const jab::ElementInfo& element) {
  json.begin_object()
      .key("name")
      .value(element.name())
      .key("role")
      .value(element.role())
      .key("states")
      .value(to_vector(element.states()))
      .key("states_en_us")
      .value(to_vector(element.states_en_us()))
      .key("description")
      .value(element.description())
      .key("x")
      .value(element.x())
      .key("y")
      .value(element.y())
      .key("width")
      .value(element.width())
      .key("height")
      .value(element.height())
      .key("accessible_action")
      .value(element.accessible_action())
      .key("accessible_text")
      .value(element.accessible_text())
      .key("accessible_selection")
      .value(element.accessible_selection())
      .key("children_count")
      .value(element.children_count())
      .key("index_in_parent")
      .value(element.index_in_parent())
      .key("depth")
      .value(element.depth())
      .end_object();
}

// The table and the outline both use this for JSON, so the two differ only in text form. No
// elements gives an empty array, not a message.
std::string elements_json(const jab::GetInfoFromAllResponse& response) {
  JsonWriter json;
  json.begin_object().key("elements").begin_array();
  for (const jab::ElementInfo& element : response.elements()) write_element(json, element);
  json.end_array().end_object();
  return document(json);
}

std::string yes_no(bool flag) { return flag ? "yes" : "no"; }

}  // namespace

std::string format_windows(const jab::ListJavaWindowsResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("windows").begin_array();
    for (const jab::WindowInfo& window : response.windows()) {
      json.begin_object()
          .key("hwnd")
          .value(std::to_string(window.hwnd()))
          .key("title")
          .value(window.title())
          .end_object();
    }
    json.end_array().end_object();
    return document(json);
  }
  if (response.windows().empty()) return "no Java windows\n";
  TextTable table({{"HWND", Alignment::Right}, {"TITLE", Alignment::Left}});
  for (const jab::WindowInfo& window : response.windows()) {
    table.add_row({std::to_string(window.hwnd()), quoted_form(window.title())});
  }
  return table.render();
}

std::string format_selected(std::uint64_t hwnd, const std::optional<std::string>& title, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("hwnd").value(std::to_string(hwnd));
    // The title key is left out when no title was given, so a reader can tell that from a title
    // that is empty.
    if (title) json.key("title").value(*title);
    json.end_object();
    return document(json);
  }
  std::string line = "selected window " + std::to_string(hwnd);
  if (title) line += " " + quoted_form(*title);
  return line + "\n";
}

std::string format_hwnd(const jab::GetSelectedWindowHwndResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("hwnd").value(std::to_string(response.hwnd())).end_object();
    return document(json);
  }
  return std::to_string(response.hwnd()) + "\n";
}

// There is no response to show: the fixed answer reports success, so it is to be called only after
// the refresh succeeded.
std::string format_refreshed(OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("refreshed").value(true).end_object();
    return document(json);
  }
  return "tree refreshed\n";
}

std::string format_version(const jab::VersionInfo& response, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object()
        .key("vm_version")
        .value(response.vm_version())
        .key("bridge_java_class_version")
        .value(response.bridge_java_class_version())
        .key("bridge_java_dll_version")
        .value(response.bridge_java_dll_version())
        .key("bridge_win_dll_version")
        .value(response.bridge_win_dll_version())
        .end_object();
    return document(json);
  }
  return key_value_lines({{"vm_version", response.vm_version()},
                          {"bridge_java_class_version", response.bridge_java_class_version()},
                          {"bridge_java_dll_version", response.bridge_java_dll_version()},
                          {"bridge_win_dll_version", response.bridge_win_dll_version()}});
}

// The selector is the caller's own and is echoed back; found is the constant true, so a failed
// search has to be reported by other means.
std::string format_found(std::string_view selector, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("found").value(true).key("selector").value(selector).end_object();
    return document(json);
  }
  return "found " + printable(selector) + "\n";
}

std::string format_race(const jab::RaceResponse& response, const std::vector<std::string>& selectors,
                        OutputFormat format) {
  // An index outside the request would be a server fault; it is shown as
  // it came rather than hidden.
  const bool known = response.index() < selectors.size();
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("index").value(response.index());
    // The range test guards this access. With two selectors, index 1 shows the second one, while
    // index 5 gives the number alone.
    if (known) json.key("selector").value(selectors[response.index()]);
    json.end_object();
    return document(json);
  }
  std::string line = std::to_string(response.index());
  if (known) line += " " + printable(selectors[response.index()]);
  return line + "\n";
}

std::string format_element(const jab::ElementInfo& element, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    write_element(json, element);
    return document(json);
  }
  // Fields follow the order of write_element, and a field added there needs its line here as well.
  // Name and description are free text and go through quoted_form, so an empty one can be told
  // from a missing value.
  return key_value_lines({
      {"name", quoted_form(element.name())},
      {"role", element.role()},
      {"states", joined(element.states())},
      {"states_en_us", joined(element.states_en_us())},
      {"description", quoted_form(element.description())},
      {"x", std::to_string(element.x())},
      {"y", std::to_string(element.y())},
      {"width", std::to_string(element.width())},
      {"height", std::to_string(element.height())},
      {"accessible_action", yes_no(element.accessible_action())},
      {"accessible_text", yes_no(element.accessible_text())},
      {"accessible_selection", yes_no(element.accessible_selection())},
      {"children_count", std::to_string(element.children_count())},
      {"index_in_parent", std::to_string(element.index_in_parent())},
      {"depth", std::to_string(element.depth())},
  });
}

std::string format_elements(const jab::GetInfoFromAllResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) return elements_json(response);
  if (response.elements().empty()) return "no matching elements\n";
  TextTable table({{"ROLE", Alignment::Left},
                   {"NAME", Alignment::Left},
                   {"STATES", Alignment::Left},
                   {"X", Alignment::Right},
                   {"Y", Alignment::Right},
                   {"WIDTH", Alignment::Right},
                   {"HEIGHT", Alignment::Right}});
  for (const jab::ElementInfo& element : response.elements()) {
    // The cells must keep the order of the header above. Only part of each element fits a row; the
    // JSON form carries all fields.
    table.add_row({element.role(), quoted_form(element.name()), joined(element.states()), std::to_string(element.x()),
                   std::to_string(element.y()), std::to_string(element.width()), std::to_string(element.height())});
  }
  return table.render();
}

std::string format_element_outline(const jab::GetInfoFromAllResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) return elements_json(response);
  if (response.elements().empty()) return "no matching elements\n";
  std::int32_t top = response.elements(0).depth();
  for (const jab::ElementInfo& element : response.elements()) top = std::min(top, element.depth());
  std::string out;
  for (const jab::ElementInfo& element : response.elements()) {
    // Depths come from the server; a bogus huge one must not blow the line up.
    const auto level =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(element.depth()) - top, 1000));
    std::string line(2 * level, ' ');
    line += printable(element.role().empty() ? "?" : element.role());
    if (!element.name().empty()) line += " " + quoted_form(element.name());
    if (!element.states().empty()) line += " [" + printable(joined(element.states())) + "]";
    line += " @" + std::to_string(element.x()) + "," + std::to_string(element.y()) + " " +
            std::to_string(element.width()) + "x" + std::to_string(element.height());
    out += line;
    out += '\n';
  }
  return out;
}

std::string format_text(const jab::GetTextResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("text").value(response.text()).end_object();
    return document(json);
  }
  // The text keeps its own line breaks, and one newline is added even if it already ends in one.
  return response.text() + "\n";
}

std::string format_actions(const jab::GetActionsResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("actions").begin_array();
    for (const jab::Action& action : response.actions()) json.value(action.name());
    json.end_array().end_object();
    return document(json);
  }
  // No actions gives an empty string, without a message, so the number of lines equals the number
  // of actions.
  std::string out;
  for (const jab::Action& action : response.actions()) out += printable(action.name()) + "\n";
  return out;
}

std::string format_action_done(std::string_view selector, std::string_view action, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object()
        .key("done")
        .value(true)
        .key("action")
        .value(action)
        .key("selector")
        .value(selector)
        .end_object();
    return document(json);
  }
  return "did " + printable(action) + " on " + printable(selector) + "\n";
}

std::string format_done(std::string_view summary, const std::vector<std::pair<std::string, std::string>>& fields,
                        OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object().key("done").value(true);
    // Each field follows done in the order given, and its value is written as a JSON string even
    // when it looks like a number. Keys are not checked for duplicates, so the caller must keep
    // them distinct and must not pass done.
    for (const auto& [key, value] : fields) json.key(key).value(value);
    json.end_object();
    return document(json);
  }
  // Text output shows the summary alone; whatever a reader needs from fields has to be in it.
  return printable(summary) + "\n";
}

std::string format_value(const jab::ValueResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object()
        .key("current")
        .value(response.current())
        .key("minimum")
        .value(response.minimum())
        .key("maximum")
        .value(response.maximum())
        .end_object();
    return document(json);
  }
  return key_value_lines(
      {{"current", response.current()}, {"minimum", response.minimum()}, {"maximum", response.maximum()}});
}

std::string format_table(const jab::TableResponse& response, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object()
        .key("row_count")
        .value(response.row_count())
        .key("column_count")
        .value(response.column_count())
        .key("caption")
        .value(response.caption())
        .key("summary")
        .value(response.summary())
        .key("column_headers")
        .value(to_vector(response.column_headers()))
        .key("rows")
        .begin_array();
    for (const jab::TableRow& row : response.rows()) {
      json.begin_object().key("index").value(row.index()).key("cells").begin_array();
      for (const jab::TableCell& cell : row.cells()) {
        json.begin_object().key("text").value(cell.text()).key("selected").value(cell.selected()).end_object();
      }
      json.end_array().end_object();
    }
    json.end_array().end_object();
    return document(json);
  }
  std::string out;
  if (!response.caption().empty()) out += "caption  " + printable(response.caption()) + "\n";
  if (!response.summary().empty()) out += "summary  " + printable(response.summary()) + "\n";
  int columns = response.column_count();
  for (const jab::TableRow& row : response.rows()) columns = std::max(columns, row.cells_size());
  std::vector<TableColumn> header{{"ROW", Alignment::Right}};
  for (int i = 0; i < columns; ++i) {
    const bool named = i < response.column_headers_size() && !response.column_headers(i).empty();
    header.push_back({named ? response.column_headers(i) : "COLUMN " + std::to_string(i), Alignment::Left});
  }
  TextTable table(std::move(header));
  for (const jab::TableRow& row : response.rows()) {
    std::vector<std::string> cells{std::to_string(row.index())};
    bool selected = false;
    for (const jab::TableCell& cell : row.cells()) {
      cells.push_back(cell.text());
      selected = selected || cell.selected();
    }
    if (selected) cells[0] += "*";
    table.add_row(std::move(cells));
  }
  out += table.render();
  if (response.rows().empty()) {
    out += "no rows of " + std::to_string(response.row_count()) + "\n";
  } else {
    out += "rows " + std::to_string(response.rows(0).index()) + "-" +
           std::to_string(response.rows(response.rows_size() - 1).index()) + " of " +
           std::to_string(response.row_count()) + "\n";
  }
  return out;
}

std::string format_window(const jab::WindowInfo& window, std::string_view verb, OutputFormat format) {
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object()
        .key("hwnd")
        .value(std::to_string(window.hwnd()))
        .key("title")
        .value(window.title())
        .end_object();
    return document(json);
  }
  return std::string(verb) + " " + std::to_string(window.hwnd()) + " " + quoted_form(window.title()) + "\n";
}

std::string format_shot(std::string_view file, const jab::ScreenshotResponse& response, OutputFormat format) {
  // The size is taken from the picture data in the response, not from the file. The cast picks the
  // 64-bit unsigned overload of value exactly, whichever type size_t is on the platform.
  const auto bytes = static_cast<std::uint64_t>(response.png().size());
  if (format == OutputFormat::Json) {
    JsonWriter json;
    json.begin_object()
        .key("file")
        .value(file)
        .key("bytes")
        .value(bytes)
        .key("x")
        .value(response.x())
        .key("y")
        .value(response.y())
        .key("width")
        .value(response.width())
        .key("height")
        .value(response.height())
        .end_object();
    return document(json);
  }
  // This only reports the picture and does not write it, so it belongs after a successful write.
  // For example: wrote a.png (512 bytes): 80 x 25 pixels at 10, 20.
  return "wrote " + printable(file) + " (" + std::to_string(bytes) + " bytes): " + std::to_string(response.width()) +
         " x " + std::to_string(response.height()) + " pixels at " + std::to_string(response.x()) + ", " +
         std::to_string(response.y()) + "\n";
}

}  // namespace corvane::client
