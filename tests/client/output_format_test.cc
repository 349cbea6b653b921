// Formatting of the client's output without a server: JSON escaping, the
// terminal helpers, table alignment and every command's output in both forms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/exit_status.h"
#include "client/json_writer.h"
#include "client/output_format.h"
#include "client/terminal_text.h"
#include "client/text_table.h"

namespace corvane::client {
namespace {

// Pairs the bytes fed to a formatter with the exact text it must return; the json_string and
// printable tables both use it. The members are std::string rather than char pointers so that an
// input can hold a NUL byte, which then has to be built with an explicit length.
struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUnicode) {
  const std::vector<EscapeCase> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"slash/stays", R"("slash/stays")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"del\x7f", R"("del\u007f")"},
      {"c1\xc2\x85", R"("c1\u0085")"},                    // NEL
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},  // line and paragraph separators
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       "\"Gr\xc3\xbc\xc3\x9f"
       "e\""},  // Grüße stays UTF-8
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},        // outside the BMP, as is
      {"bad\xff", "\"bad\xef\xbf\xbd\""},                  // malformed byte -> U+FFFD
      {"cut\xe6\x97", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""},  // truncated sequence
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(json_string(c.input), c.expected) << c.input;
}

TEST(JsonWriter, PlacesCommasAndColons) {
  JsonWriter json;
  json.begin_object()
      .key("a")
      .value(std::int64_t{-1})
      .key("b")
      .begin_array()
      .value("x")
      .value(true)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .key("c")
      .value(std::uint64_t{18446744073709551615ULL})
      .key("d")
      .value(std::vector<std::string>{"p", "q"})
      .key("e")
      .value(std::vector<std::string>{})
      .end_object();
  EXPECT_EQ(json.text(), R"({"a":-1,"b":["x",true,{},[]],"c":18446744073709551615,"d":["p","q"],"e":[]})");
}

TEST(Printable, EscapesControlsOnly) {
  const std::vector<EscapeCase> cases = {
      {"a b", "a b"},
      {"line\nfeed\r\t", "line\\nfeed\\r\\t"},
      {std::string("\0", 1), "\\0"},
      {"\x1b[31m", "\\u{1b}[31m"},
      {"\x7f\xc2\x9b", "\\u{7f}\\u{9b}"},
      {"back\\slash \"q\"", "back\\slash \"q\""},
      {"\xc3\xa9\xe6\x97\xa5", "\xc3\xa9\xe6\x97\xa5"},
      {"x\xff", "x\xef\xbf\xbd"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(printable(c.input), c.expected) << c.input;
}

TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9t\xc3\xa9", 3},         // précomposed é
      {"e\xcc\x81", 1},                 // e + combining acute
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // two CJK ideographs
      {"\xef\xbc\xa1", 2},              // full-width A
      {"a\xe2\x80\x8b"
       "b",
       2},  // zero-width space is a format character
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(TextTable, AlignsByDisplayWidthWithoutTrailingBlanks) {
  TextTable table({{"N", Alignment::Right}, {"NAME", Alignment::Left}, {"V", Alignment::Left}});
  table.add_row({"1", "\xe6\x97\xa5\xe6\x9c\xac", "x"});  // 4 columns wide, 6 bytes
  table.add_row({"100", "ab", ""});
  table.add_row({"7", "caf\xc3\xa9s"});  // missing cell
  EXPECT_EQ(table.render(),
            "  N  NAME   V\n"
            "  1  \xe6\x97\xa5\xe6\x9c\xac   x\n"
            "100  ab\n"
            "  7  caf\xc3\xa9s\n");
}

TEST(TextTable, EscapesControlCharactersInCells) {
  TextTable table({{"A", Alignment::Left}, {"B", Alignment::Left}});
  // Width is measured after escaping. The first cell has 9 characters as given but prints as 10,
  // so the header A is followed by 9 blanks of padding and the gap of 2. Measuring the raw text
  // would put B one column too far left.
  table.add_row({"two\nlines", "tab\there"});
  EXPECT_EQ(table.render(),
            "A           B\n"
            "two\\nlines  tab\\there\n");
}

jab::ElementInfo button() {
  jab::ElementInfo element;
  element.set_name("O\"K\n");
  element.set_role("push_button");
  element.add_states("enabled");
  element.add_states("focusable");
  element.add_states_en_us("enabled");
  element.set_description(
      "Gr\xc3\xbc\xc3\x9f"
      "e");
  element.set_x(-5);
  element.set_y(20);
  element.set_width(80);
  element.set_height(25);
  element.set_accessible_action(true);
  element.set_children_count(0);
  element.set_index_in_parent(3);
  element.set_depth(4);
  return element;
}

TEST(OutputFormat, ElementInBothForms) {
  EXPECT_EQ(format_element(button(), OutputFormat::Json),
            R"({"name":"O\"K\n","role":"push_button","states":["enabled","focusable"],"states_en_us":["enabled"],)"
            "\"description\":\"Gr\xc3\xbc\xc3\x9f"
            R"(e","x":-5,"y":20,"width":80,"height":25,)"
            R"("accessible_action":true,"accessible_text":false,"accessible_selection":false,)"
            R"("children_count":0,"index_in_parent":3,"depth":4})"
            "\n");
  EXPECT_EQ(format_element(button(), OutputFormat::Human),
            "name                  \"O\\\"K\\n\"\n"
            "role                  push_button\n"
            "states                enabled,focusable\n"
            "states_en_us          enabled\n"
            "description           \"Gr\xc3\xbc\xc3\x9f"
            "e\"\n"
            "x                     -5\n"
            "y                     20\n"
            "width                 80\n"
            "height                25\n"
            "accessible_action     yes\n"
            "accessible_text       no\n"
            "accessible_selection  no\n"
            "children_count        0\n"
            "index_in_parent       3\n"
            "depth                 4\n");
}

// A frame, a panel and a button at depths 0, 1 and 2, in document order. The gaps matter: the
// frame has no position, and the panel has neither name nor states, so the table and the outline
// must each show how they treat absent values.
jab::GetInfoFromAllResponse three_elements() {
  jab::GetInfoFromAllResponse response;
  jab::ElementInfo* frame = response.add_elements();
  frame->set_role("frame");
  frame->set_name("Frame 6  ");  // Swing titles can end in blanks
  frame->add_states("enabled");
  frame->set_width(640);
  frame->set_height(480);
  frame->set_depth(0);
  jab::ElementInfo* panel = response.add_elements();
  panel->set_role("panel");
  panel->set_x(8);
  panel->set_y(31);
  panel->set_width(624);
  panel->set_height(441);
  panel->set_depth(1);
  *response.add_elements() = button();
  // Replaces the name that needed escaping with a double-width one, so that the table's alignment
  // depends on display width.
  response.mutable_elements(2)->set_name("\xe6\x97\xa5\xe6\x9c\xac");
  response.mutable_elements(2)->set_depth(2);
  return response;
}

TEST(OutputFormat, ElementTable) {
  // Quoting the names makes the frame's trailing blanks visible and shows the panel's missing name
  // as "". The frame's quoted name is 11 columns wide and the ideographs with their quotes are 6,
  // so 5 blanks of padding and the gap of 2 follow them. The numeric columns are aligned to the
  // right.
  EXPECT_EQ(format_elements(three_elements(), OutputFormat::Human),
            "ROLE         NAME         STATES              X   Y  WIDTH  HEIGHT\n"
            "frame        \"Frame 6  \"  enabled             0   0    640     480\n"
            "panel        \"\"                               8  31    624     441\n"
            "push_button  \"\xe6\x97\xa5\xe6\x9c\xac\"       enabled,focusable  -5  20     80      25\n");
  // An empty result gives a reader a sentence, but keeps the usual object with an empty array in
  // JSON, so a script needs no special case.
  EXPECT_EQ(format_elements(jab::GetInfoFromAllResponse(), OutputFormat::Human), "no matching elements\n");
  EXPECT_EQ(format_elements(jab::GetInfoFromAllResponse(), OutputFormat::Json), "{\"elements\":[]}\n");
}

TEST(OutputFormat, ElementOutlineIndentsByDepth) {
  jab::GetInfoFromAllResponse response = three_elements();
  // Each level indents by two blanks. Unlike the table, the outline leaves out an empty name and
  // an empty state list altogether, as on the panel's line.
  EXPECT_EQ(format_element_outline(response, OutputFormat::Human),
            "frame \"Frame 6  \" [enabled] @0,0 640x480\n"
            "  panel @8,31 624x441\n"
            "    push_button \"\xe6\x97\xa5\xe6\x9c\xac\" [enabled,focusable] @-5,20 80x25\n");
  // Indentation counts from the shallowest element present.
  response.mutable_elements()->DeleteSubrange(0, 1);
  // With the frame gone the smallest depth is 1, so the panel is indented by (1-1)*2 = 0 blanks
  // and the button by (2-1)*2 = 2.
  EXPECT_EQ(format_element_outline(response, OutputFormat::Human),
            "panel @8,31 624x441\n"
            "  push_button \"\xe6\x97\xa5\xe6\x9c\xac\" [enabled,focusable] @-5,20 80x25\n");
  // JSON has no outline form of its own: both functions must give identical text.
  EXPECT_EQ(format_element_outline(response, OutputFormat::Json), format_elements(response, OutputFormat::Json));
}

TEST(OutputFormat, WindowsInBothForms) {
  jab::ListJavaWindowsResponse response;
  jab::WindowInfo* first = response.add_windows();
  // The largest 64-bit handle, 20 digits long, sets the width of the HWND column. In JSON, handles
  // are strings because many parsers read numbers as doubles, which are exact only up to 2^53.
  first->set_hwnd(18446744073709551615ULL);
  first->set_title("SwingSet2");
  jab::WindowInfo* second = response.add_windows();
  second->set_hwnd(42);
  second->set_title("tab\there \"quoted\"");
  EXPECT_EQ(format_windows(response, OutputFormat::Human),
            "                HWND  TITLE\n"
            "18446744073709551615  \"SwingSet2\"\n"
            "                  42  \"tab\\there \\\"quoted\\\"\"\n");
  EXPECT_EQ(format_windows(response, OutputFormat::Json),
            R"({"windows":[{"hwnd":"18446744073709551615","title":"SwingSet2"},)"
            R"({"hwnd":"42","title":"tab\there \"quoted\""}]})"
            "\n");
  EXPECT_EQ(format_windows(jab::ListJavaWindowsResponse(), OutputFormat::Human), "no Java windows\n");
  EXPECT_EQ(format_windows(jab::ListJavaWindowsResponse(), OutputFormat::Json), "{\"windows\":[]}\n");
}

TEST(OutputFormat, SmallRepliesInBothForms) {
  struct Case {
    std::string human;
    std::string json;
    std::string expected_human;
    std::string expected_json;
  };
  jab::GetSelectedWindowHwndResponse hwnd;
  hwnd.set_hwnd(77);
  jab::VersionInfo version;
  version.set_vm_version("17.0.9");
  version.set_bridge_java_class_version("1");
  version.set_bridge_win_dll_version("w");
  jab::RaceResponse race;
  race.set_index(1);
  jab::RaceResponse bogus_race;
  bogus_race.set_index(9);
  jab::GetTextResponse text;
  text.set_text("line 1\nline\t2 \xc3\xa9");
  jab::GetActionsResponse actions;
  actions.add_actions()->set_name("click");
  actions.add_actions()->set_name("toggle_popup");
  const std::vector<std::string> selectors = {"a", "b[name='x']"};
  const std::vector<Case> cases = {
      {format_selected(5, "Demo", OutputFormat::Human), format_selected(5, "Demo", OutputFormat::Json),
       "selected window 5 \"Demo\"\n", "{\"hwnd\":\"5\",\"title\":\"Demo\"}\n"},
      {format_selected(5, std::nullopt, OutputFormat::Human), format_selected(5, std::nullopt, OutputFormat::Json),
       "selected window 5\n", "{\"hwnd\":\"5\"}\n"},
      {format_hwnd(hwnd, OutputFormat::Human), format_hwnd(hwnd, OutputFormat::Json), "77\n", "{\"hwnd\":\"77\"}\n"},
      {format_refreshed(OutputFormat::Human), format_refreshed(OutputFormat::Json), "tree refreshed\n",
       "{\"refreshed\":true}\n"},
      {format_version(version, OutputFormat::Human), format_version(version, OutputFormat::Json),
       "vm_version                 17.0.9\n"
       "bridge_java_class_version  1\n"
       "bridge_java_dll_version\n"
       "bridge_win_dll_version     w\n",
       R"({"vm_version":"17.0.9","bridge_java_class_version":"1","bridge_java_dll_version":"",)"
       R"("bridge_win_dll_version":"w"})"
       "\n"},
      {format_found("a\nb", OutputFormat::Human), format_found("a\nb", OutputFormat::Json), "found a\\nb\n",
       "{\"found\":true,\"selector\":\"a\\nb\"}\n"},
      {format_race(race, selectors, OutputFormat::Human), format_race(race, selectors, OutputFormat::Json),
       "1 b[name='x']\n", "{\"index\":1,\"selector\":\"b[name='x']\"}\n"},
      {format_race(bogus_race, selectors, OutputFormat::Human), format_race(bogus_race, selectors, OutputFormat::Json),
       "9\n", "{\"index\":9}\n"},
      {format_text(text, OutputFormat::Human), format_text(text, OutputFormat::Json), "line 1\nline\t2 \xc3\xa9\n",
       "{\"text\":\"line 1\\nline\\t2 \xc3\xa9\"}\n"},
      {format_actions(actions, OutputFormat::Human), format_actions(actions, OutputFormat::Json),
       "click\ntoggle_popup\n", "{\"actions\":[\"click\",\"toggle_popup\"]}\n"},
      {format_actions(jab::GetActionsResponse(), OutputFormat::Human),
       format_actions(jab::GetActionsResponse(), OutputFormat::Json), "", "{\"actions\":[]}\n"},
      {format_action_done("push_button", "click", OutputFormat::Human),
       format_action_done("push_button", "click", OutputFormat::Json), "did click on push_button\n",
       "{\"done\":true,\"action\":\"click\",\"selector\":\"push_button\"}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.human, c.expected_human);
    EXPECT_EQ(c.json, c.expected_json);
  }
}

TEST(ExitStatus, OneStatusPerClassOfCode) {
  struct Case {
    grpc::StatusCode code;
    int exit_status;
    std::string name;
  };
  // Status 3 means that nothing turned up, at once or in time; 4 that the request was wrong; 5
  // that the state did not allow it; 6 that the server was unavailable. The other codes listed
  // give 7, including 20, which lies outside gRPC's own codes and is named by its number.
  const std::vector<Case> cases = {
      {grpc::StatusCode::OK, 0, "OK"},
      {grpc::StatusCode::NOT_FOUND, 3, "NOT_FOUND"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, 3, "DEADLINE_EXCEEDED"},
      {grpc::StatusCode::INVALID_ARGUMENT, 4, "INVALID_ARGUMENT"},
      {grpc::StatusCode::OUT_OF_RANGE, 4, "OUT_OF_RANGE"},
      {grpc::StatusCode::FAILED_PRECONDITION, 5, "FAILED_PRECONDITION"},
      {grpc::StatusCode::UNAVAILABLE, 6, "UNAVAILABLE"},
      {grpc::StatusCode::INTERNAL, 7, "INTERNAL"},
      {grpc::StatusCode::UNIMPLEMENTED, 7, "UNIMPLEMENTED"},
      {grpc::StatusCode::UNKNOWN, 7, "UNKNOWN"},
      {grpc::StatusCode::CANCELLED, 7, "CANCELLED"},
      {grpc::StatusCode::UNAUTHENTICATED, 7, "UNAUTHENTICATED"},
      {static_cast<grpc::StatusCode>(20), 7, "CODE_20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exit_status_for(c.code), c.exit_status) << c.name;
    EXPECT_EQ(status_code_name(c.code), c.name);
  }
}

TEST(ExitStatus, ErrorLineIsOneLine) {
  // The line comes back without a newline at its end. The message is escaped, so a multi-line
  // parse error still takes one line, and an empty message drops its colon too.
  EXPECT_EQ(error_line(grpc::StatusCode::FAILED_PRECONDITION, "No window selected. Call SelectWindow first."),
            "corvane: FAILED_PRECONDITION: No window selected. Call SelectWindow first.");
  EXPECT_EQ(error_line(grpc::StatusCode::INVALID_ARGUMENT, "Parse error: a\nb"),
            "corvane: INVALID_ARGUMENT: Parse error: a\\nb");
  EXPECT_EQ(error_line(grpc::StatusCode::UNIMPLEMENTED, ""), "corvane: UNIMPLEMENTED");
}

}  // namespace
}  // namespace corvane::client

namespace corvane::client {
namespace {

// One page of two rows from a table of 25. The rows are 9 and 10 so that the row numbers change
// from one digit to two, the middle header is empty, and the summary is never set.
jab::TableResponse people_page() {
  jab::TableResponse table;
  table.set_row_count(25);
  table.set_column_count(3);
  table.set_caption("People");
  table.add_column_headers("Name");
  table.add_column_headers("");
  table.add_column_headers("City");
  const char* rows[][3] = {{"Ada", "36", "London"}, {"Grace", "85", "New\tYork"}};
  for (int r = 0; r < 2; ++r) {
    jab::TableRow* row = table.add_rows();
    // The index is the row's place in the whole table, not on this page.
    row->set_index(9 + r);
    for (int c = 0; c < 3; ++c) {
      jab::TableCell* cell = row->add_cells();
      cell->set_text(rows[r][c]);
      // Only the first cell of row 10 is selected, which is enough to mark the whole row in the
      // human form.
      cell->set_selected(r == 1 && c == 0);
    }
  }
  return table;
}

TEST(TableOutput, AlignsTheHeadersAndMarksSelectedRows) {
  // The star belongs to the right-aligned ROW cell, so the 9 stands above the star of "10*". An
  // empty header is replaced by its column number counted from zero, hence COLUMN 1 for the middle
  // one. The caption has a line of its own, and the empty summary has none.
  EXPECT_EQ(format_table(people_page(), OutputFormat::Human),
            "caption  People\n"
            "ROW  Name   COLUMN 1  City\n"
            "  9  Ada    36        London\n"
            "10*  Grace  85        New\\tYork\n"
            "rows 9-10 of 25\n");
  // A page without rows still reports the table's total, so it can be told apart from an empty
  // table.
  jab::TableResponse empty;
  empty.set_row_count(3);
  empty.set_column_count(1);
  empty.add_column_headers("Only");
  EXPECT_EQ(format_table(empty, OutputFormat::Human), "ROW  Only\nno rows of 3\n");
}

TEST(TableOutput, JsonKeepsEveryCell) {
  // JSON makes none of the human form's substitutions: the empty header and summary stay empty
  // strings, and selection is given for each cell instead of each row.
  EXPECT_EQ(format_table(people_page(), OutputFormat::Json),
            R"({"row_count":25,"column_count":3,"caption":"People","summary":"","column_headers":["Name","","City"],)"
            R"("rows":[{"index":9,"cells":[{"text":"Ada","selected":false},{"text":"36","selected":false},)"
            R"({"text":"London","selected":false}]},{"index":10,"cells":[{"text":"Grace","selected":true},)"
            R"({"text":"85","selected":false},{"text":"New\tYork","selected":false}]}]})"
            "\n");
}

TEST(ControlOutput, ValueWindowAndDone) {
  jab::ValueResponse value;
  value.set_current("40");
  value.set_minimum("0");
  value.set_maximum("100");
  EXPECT_EQ(format_value(value, OutputFormat::Human), "current  40\nminimum  0\nmaximum  100\n");
  EXPECT_EQ(format_value(value, OutputFormat::Json), R"({"current":"40","minimum":"0","maximum":"100"})"
                                                     "\n");
  jab::WindowInfo window;
  window.set_hwnd(18446744073709551615ull);
  window.set_title("About ");
  EXPECT_EQ(format_window(window, "found window", OutputFormat::Human),
            "found window 18446744073709551615 \"About \"\n");
  EXPECT_EQ(format_window(window, "found window", OutputFormat::Json),
            R"({"hwnd":"18446744073709551615","title":"About "})"
            "\n");
  EXPECT_EQ(format_done("pressed Escape", {{"keys", "Escape"}}, OutputFormat::Human), "pressed Escape\n");
  EXPECT_EQ(format_done("pressed Escape", {{"keys", "Escape"}}, OutputFormat::Json), R"({"done":true,"keys":"Escape"})"
                                                                                     "\n");
}

}  // namespace
}  // namespace corvane::client
