// An aligned text table for terminals: a header row and data rows, columns
// separated by two spaces, each column as wide as its widest cell in terminal
// columns (so non-ASCII and wide characters line up).
//
// Cells are shown with control characters escaped (printable()), so a cell
// never breaks its row. Left-aligned last columns carry no trailing blanks.
// A TextTable is a value; not thread-safe.
#ifndef CORVANE_CLIENT_TEXT_TABLE_H_
#define CORVANE_CLIENT_TEXT_TABLE_H_

#include <string>
#include <vector>

namespace corvane::client {

enum class Alignment { Left, Right };

struct TableColumn {
  std::string header;
  Alignment alignment = Alignment::Left;
};

class TextTable {
 public:
  explicit TextTable(std::vector<TableColumn> columns);

  // A row with fewer cells than columns is filled with empty cells; extra
  // cells are dropped.
  void add_row(std::vector<std::string> cells);

  // The header line and the rows, each ended by a line feed.
  std::string render() const;

 private:
  std::vector<TableColumn> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_TEXT_TABLE_H_
