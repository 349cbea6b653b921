// Changing and reading one element beyond its text and actions: replacing an
// editable text, asking for the keyboard focus, changing and reading the
// selection of a container, reading an element's value and reading a table
// through the bridge's table calls.
//
// Every function runs on the calling thread and calls the bridge without a
// lock; any number of threads may call them at once. None takes ownership of
// the references it is given; every reference the bridge hands out during a
// call is owned by a JabObject at once, so it is released exactly once on
// every path, failures included. A refused bridge call is JabCallFailed with
// the entry point's name.
#ifndef CORVANE_WRAPPER_ELEMENT_CONTROL_H_
#define CORVANE_WRAPPER_ELEMENT_CONTROL_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wrapper/access/jab_error.h"
#include "wrapper/access/jab_object.h"

namespace corvane {

class JabRuntime;

// The accessibleInterfaces bits of the element (a fresh
// getAccessibleContextInfo), or JabCallFailed "getAccessibleContextInfo".
std::expected<std::int32_t, JabError> interfaces_of(std::int32_t vm_id, std::int64_t context);

// setTextContents with the UTF-8 text as UTF-16.
std::expected<void, JabError> set_text_contents(std::int32_t vm_id, std::int64_t context, std::string_view text);

// requestFocus.
std::expected<void, JabError> request_focus(std::int32_t vm_id, std::int64_t context);

enum class SelectionEdit { kReplace, kAdd, kRemove };

// Changes whether child `index` of `container` is selected (replace clears
// the selection first). The selection calls answer nothing, so the child's
// state is read back: when it is not what was asked, JabCallFailed names the
// call that did not take effect.
std::expected<void, JabError> change_selection(std::int32_t vm_id, std::int64_t container, std::int32_t index,
                                               SelectionEdit change);

// Clears the container's selection and checks that nothing is left selected.
std::expected<void, JabError> clear_selection(std::int32_t vm_id, std::int64_t container);

// The number of selected children (getAccessibleSelectionCountFromContext).
std::expected<std::int32_t, JabError> selection_count(std::int32_t vm_id, std::int64_t container);

// The first `limit` selected children of the container, in the bridge's
// order, each an owned reference.
std::expected<std::vector<JabObject>, JabError> selected_children(const std::shared_ptr<JabRuntime>& runtime,
                                                                  std::int32_t vm_id, std::int64_t container,
                                                                  std::int32_t limit);

struct ValueTexts {
  std::string current, minimum, maximum;
};
// The current, minimum and maximum value texts.
std::expected<ValueTexts, JabError> read_value(std::int32_t vm_id, std::int64_t context);

struct TableCellText {
  std::string text;  // the cell's accessible name
  bool selected = false;
};
struct TableContents {
  std::int32_t row_count = 0;
  std::int32_t column_count = 0;
  std::string caption, summary;
  std::vector<std::string> column_headers;  // column_count entries ("" where a column has none)
  std::int32_t first_row = 0;
  std::vector<std::vector<TableCellText>> rows;  // rows first_row, first_row + 1, ...
};

// Why a table page was not read.
struct TableRangeError {
  std::string message;
};

// The most rows one read returns.
inline constexpr std::int32_t kMaxTableRowsPerRead = 1000;

// The TableRangeError of a page request that no table could answer: a
// negative first_row or row_count, or a row_count above the limit.
std::optional<TableRangeError> check_table_page(std::int32_t first_row, std::int32_t row_count);

// The read of a table page ended because `stopped` asked it to.
struct TableReadStopped {};

// Reads the table's counts, caption, summary and column headers, and the
// rows first_row .. first_row + row_count - 1 (clipped to the table;
// row_count 0: up to kMaxTableRowsPerRead rows). A negative argument, a
// row_count above kMaxTableRowsPerRead and a first_row past the table's end
// are TableRangeErrors, found before any cell is read. `stopped`, when given,
// is asked before each row (a page of a wide table is many bridge calls); true
// ends the read with TableReadStopped.
std::expected<TableContents, std::variant<JabError, TableRangeError, TableReadStopped>> read_table(
    const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id, std::int64_t context, std::int32_t first_row,
    std::int32_t row_count, const std::function<bool()>& stopped = {});

// The table's number of columns, as read_table counts them (the references
// in the bridge's answer are released before this returns).
std::expected<std::int32_t, JabError> table_column_count(const std::shared_ptr<JabRuntime>& runtime,
                                                         std::int32_t vm_id, std::int64_t context);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_ELEMENT_CONTROL_H_
