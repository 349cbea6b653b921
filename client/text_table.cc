/*
 * Collects rows of cells and lays them out as aligned lines. Rows are escaped when added and
 * headers when rendered, so both passes of render, first for widths and then for padding, measure
 * exactly the text that is written.
 */
#include "client/text_table.h"

#include <algorithm>
#include <cstddef>

#include "client/terminal_text.h"

namespace corvane::client {

TextTable::TextTable(std::vector<TableColumn> columns) : columns_(std::move(columns)) {}

void TextTable::add_row(std::vector<std::string> cells) {
  // Gives every stored row one cell per column, which lets render index widths and columns_ by
  // cell position without a check.
  cells.resize(columns_.size());
  for (std::string& cell : cells) cell = printable(cell);
  rows_.push_back(std::move(cells));
}

std::string TextTable::render() const {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(rows_.size() + 1);
  std::vector<std::string> header;
  for (const TableColumn& column : columns_) header.push_back(printable(column.header));
  lines.push_back(std::move(header));
  lines.insert(lines.end(), rows_.begin(), rows_.end());

  std::vector<std::size_t> widths(columns_.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], display_width(line[i]));
  }

  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text += "  ";
      // Cannot go below zero, since widths[i] is the maximum over these same cells. With cells 3
      // and 5 columns wide, the first gets 2 blanks.
      const std::size_t padding = widths[i] - display_width(line[i]);
      if (columns_[i].alignment == Alignment::Right) {
        text.append(padding, ' ');
        text += line[i];
      } else {
        text += line[i];
        text.append(padding, ' ');
      }
    }
    // Padding of a trailing left-aligned column (or of empty trailing cells)
    // would only leave blanks at the end of the line.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace corvane::client
