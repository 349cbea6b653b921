/*
 * Builds the whole report as one string, so that the layout lives in one function and printing is
 * a single write and a flush.
 */
#include "server/error_report.h"

#include <cstdio>

namespace corvane {

std::string report_text(const ErrorReport& report) {
  std::string text = "Error: " + report.text;
  if (report.cause) {
    text += "\n\nCaused by:\n    " + *report.cause;
  }
  text += "\n";
  return text;
}

void print_report(const ErrorReport& report) {
  const std::string text = report_text(report);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane
