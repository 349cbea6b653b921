// What each corvane command prints: the human-readable form (tables, key and
// value lines, an outline) and the JSON form (one compact document per
// command, field names as in the wire schema, 64-bit window handles as
// decimal strings so that no JSON reader rounds them).
//
// Every function returns the whole output including its final line feed.
// In the human form, names, descriptions and titles are shown in the quoted
// form, because selectors and `select --title` compare them exactly and a
// trailing blank (Swing titles have them) would otherwise be invisible.
// Server texts are shown with control characters escaped in the human form
// (never in `text`, whose output is the element's text itself) and escaped
// per JSON in the JSON form. Pure functions; thread-safe.
#ifndef CORVANE_CLIENT_OUTPUT_FORMAT_H_
#define CORVANE_CLIENT_OUTPUT_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/jab.pb.h"

namespace corvane::client {

enum class OutputFormat { Human, Json };

// windows: a table HWND, TITLE.
std::string format_windows(const jab::ListJavaWindowsResponse& response, OutputFormat format);
// select: the handle that was selected and, when known, its title.
std::string format_selected(std::uint64_t hwnd, const std::optional<std::string>& title, OutputFormat format);
// hwnd: the selected window's handle.
std::string format_hwnd(const jab::GetSelectedWindowHwndResponse& response, OutputFormat format);
// refresh: a confirmation.
std::string format_refreshed(OutputFormat format);
// version: the four version texts.
std::string format_version(const jab::VersionInfo& response, OutputFormat format);
// wait: the selector that matched.
std::string format_found(std::string_view selector, OutputFormat format);
// race: the index of the winner and its selector text.
std::string format_race(const jab::RaceResponse& response, const std::vector<std::string>& selectors,
                        OutputFormat format);
// info: every property of one element.
std::string format_element(const jab::ElementInfo& element, OutputFormat format);
// all: a table ROLE, NAME, STATES, X, Y, WIDTH, HEIGHT, one element per row,
// in the order the server answered.
std::string format_elements(const jab::GetInfoFromAllResponse& response, OutputFormat format);
// all --tree: each element on its own line, indented two blanks per level of
// depth below the shallowest element, in the order the server answered; the
// JSON form is that of format_elements.
std::string format_element_outline(const jab::GetInfoFromAllResponse& response, OutputFormat format);
// text: the element's text as it is, then a line feed.
std::string format_text(const jab::GetTextResponse& response, OutputFormat format);
// actions: one action name per line.
std::string format_actions(const jab::GetActionsResponse& response, OutputFormat format);
// do: a confirmation naming the action and the selector.
std::string format_action_done(std::string_view selector, std::string_view action, OutputFormat format);
// shot: the file written, its size in bytes, and the screen rectangle the
// picture shows (the png bytes themselves are not printed).
std::string format_shot(std::string_view file, const jab::ScreenshotResponse& response, OutputFormat format);

// type, focus, choose, clear, keys, close: `summary` as the human line; in
// JSON {"done": true} with `fields` added as strings.
std::string format_done(std::string_view summary, const std::vector<std::pair<std::string, std::string>>& fields,
                        OutputFormat format);
// value: lines current, minimum, maximum.
std::string format_value(const jab::ValueResponse& response, OutputFormat format);
// table: the caption and summary lines (when not empty), then an aligned
// table with a ROW column (the row's index, followed by "*" when a cell of
// the row is selected) and one column per column header ("COLUMN n" for a
// column without one), then "rows A-B of N" (or "no rows of N").
std::string format_table(const jab::TableResponse& response, OutputFormat format);
// wait-window and select --title-match: the window's handle and title.
std::string format_window(const jab::WindowInfo& window, std::string_view verb, OutputFormat format);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_OUTPUT_FORMAT_H_
