// ErrorReport: the form in which every error that ends start-up reaches standard error.
//
// A report is the error's text and, when the error has an underlying cause, the cause's text. Its
// rendering is "Error: <text>", then (only with a cause) a blank line, "Caused by:" and the cause
// indented by four spaces, then a line feed. Each error kind converts itself to a report through its
// own display function; this file only knows the layout.
//
// Thread safety: plain values and pure functions; print_report writes to stderr and flushes it.
#pragma once

#include <optional>
#include <string>

namespace corvane {

struct ErrorReport {
  std::string text;
  std::optional<std::string> cause;
};

// The full rendering, ending in a line feed.
std::string report_text(const ErrorReport& report);

// Writes report_text to standard error and flushes it.
void print_report(const ErrorReport& report);

}  // namespace corvane
