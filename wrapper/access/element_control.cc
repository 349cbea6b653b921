/*
 * Passes edits and reads of one accessible element to the jabapi functions, naming the element by
 * a vm_id and a 64-bit reference, and turns what they return into std::expected results. Where a
 * call reports success, that flag decides; selection edits are judged by a second call that reads
 * the state back. Reading a table is the longest path: the table record comes first, and its
 * counts and references then drive the reads of the caption, summary, headers and cells. Functions
 * that receive references from the bridge need the runtime to build the owning JabObjects. No
 * state is kept here between calls.
 */
#include "wrapper/access/element_control.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bridge/loader.h"
#include "wrapper/util/text.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

// Value texts are read into buffers of this many units.
constexpr std::int16_t kValueUnits = jabapi::SHORT_STRING_SIZE;

std::unexpected<JabError> failed(const char* call, std::optional<std::string> context = std::nullopt) {
  return std::unexpected(JabError(JabCallFailed{call, std::move(context)}));
}

// Takes every reference of a table record into owned objects at once.
struct OwnedTableInfo {
  // The cells are read through `table`, so an OwnedTableInfo has to stay alive until the last cell
  // read that uses it.
  JabObject caption, summary, context, table;
  std::int32_t row_count = 0;
  std::int32_t column_count = 0;
};

// Call this directly after the bridge has filled the record and before checking its contents: from
// then on an early return releases all four references, including those the caller has no use for.
OwnedTableInfo own(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id,
                   const jabapi::AccessibleTableInfo& info) {
  return OwnedTableInfo{JabObject(runtime, vm_id, info.caption), JabObject(runtime, vm_id, info.summary),
                        JabObject(runtime, vm_id, info.accessibleContext),
                        JabObject(runtime, vm_id, info.accessibleTable), info.rowCount, info.columnCount};
}

// The accessible name behind a reference ("" for none or on failure).
std::string name_of(std::int32_t vm_id, std::int64_t context) {
  // Reference 0 stands for "no object", so a table without a caption or a column without a
  // description costs no bridge call.
  if (context == 0) return {};
  jabapi::AccessibleContextInfo info;
  std::memset(&info, 0, sizeof info);
  if (!jabapi::GetAccessibleContextInfo(vm_id, context, &info)) return {};
  return decode_fixed_utf16(info.name, jabapi::MAX_STRING_SIZE);
}

// One cell: its name and selected flag; nullopt when the bridge refused.
std::optional<TableCellText> read_cell(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id,
                                       std::int64_t table, std::int32_t row, std::int32_t column) {
  jabapi::AccessibleTableCellInfo cell;
  std::memset(&cell, 0, sizeof cell);
  if (!jabapi::GetAccessibleTableCellInfo(vm_id, table, row, column, &cell)) return std::nullopt;
  // Owned before the name is read and destroyed only after the result is built, so the reference
  // stays valid during name_of. A name that cannot be read gives an empty text, not a refused
  // cell.
  JabObject context(runtime, vm_id, cell.accessibleContext);
  return TableCellText{name_of(vm_id, context.object()), cell.isSelected != 0};
}

// The column headers through the header table, with a column's description
// where the header table has no cell for it.
std::vector<std::string> column_headers(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id,
                                        std::int64_t context, std::int32_t columns) {
  // `columns` must not be negative, since the cast would turn it into an enormous size; read_table
  // checks the count before it calls this.
  std::vector<std::string> headers(static_cast<std::size_t>(columns));
  jabapi::AccessibleTableInfo raw;
  std::memset(&raw, 0, sizeof raw);
  std::optional<OwnedTableInfo> header;
  // A refused header table is no error: `header` stays empty and every column takes its text from
  // its description.
  if (jabapi::GetAccessibleTableColumnHeader(vm_id, context, &raw)) header = own(runtime, vm_id, raw);
  for (std::int32_t column = 0; column < columns; ++column) {
    std::string& text = headers[static_cast<std::size_t>(column)];
    // Only row 0 of the header table is used, and it may be narrower than the table itself. With 5
    // columns and a header table of 3, columns 3 and 4 skip this read and go to the description
    // below.
    if (header && header->row_count > 0 && column < header->column_count) {
      if (auto cell = read_cell(runtime, vm_id, header->table.object(), 0, column)) text = std::move(cell->text);
    }
    // Reached in three cases: no header cell for the column, a refused cell read, or a cell whose
    // name is empty. If the description has no name either, the entry stays "", so the indexes
    // still match the columns.
    if (text.empty()) {
      JabObject description(runtime, vm_id, jabapi::GetAccessibleTableColumnDescription(vm_id, context, column));
      text = name_of(vm_id, description.object());
    }
  }
  return headers;
}

}  // namespace

std::expected<std::int32_t, JabError> interfaces_of(std::int32_t vm_id, std::int64_t context) {
  jabapi::AccessibleContextInfo info;
  std::memset(&info, 0, sizeof info);
  if (!jabapi::GetAccessibleContextInfo(vm_id, context, &info)) return failed("getAccessibleContextInfo");
  return info.accessibleInterfaces;
}

std::expected<void, JabError> set_text_contents(std::int32_t vm_id, std::int64_t context, std::string_view text) {
  const std::u16string units = encode_utf16(text);
  std::vector<jabapi::JabChar> buffer(units.begin(), units.end());
  // The call takes a pointer without a length, so the text has to end with a zero unit. An empty
  // text is sent as that single unit.
  buffer.push_back(0);
  if (!jabapi::SetTextContents(vm_id, context, buffer.data())) return failed("setTextContents");
  return {};
}

std::expected<void, JabError> request_focus(std::int32_t vm_id, std::int64_t context) {
  if (!jabapi::RequestFocus(vm_id, context)) return failed("requestFocus");
  return {};
}

std::expected<void, JabError> change_selection(std::int32_t vm_id, std::int64_t container, std::int32_t index,
                                               SelectionEdit change) {
  // The name reported on failure. It also serves kReplace, whose last step is the add; only
  // kRemove changes it.
  const char* call = "addAccessibleSelectionFromContext";
  switch (change) {
    case SelectionEdit::kReplace:
      jabapi::ClearAccessibleSelectionFromContext(vm_id, container);
      jabapi::AddAccessibleSelectionFromContext(vm_id, container, index);
      break;
    case SelectionEdit::kAdd:
      jabapi::AddAccessibleSelectionFromContext(vm_id, container, index);
      break;
    case SelectionEdit::kRemove:
      call = "removeAccessibleSelectionFromContext";
      jabapi::RemoveAccessibleSelectionFromContext(vm_id, container, index);
      break;
  }
  const bool selected = jabapi::IsAccessibleChildSelectedFromContext(vm_id, container, index) != 0;
  // The child should be selected after a replace or an add and unselected after a remove. If child
  // 3 is still selected after a remove, both sides differ and the context reads "child 3 is still
  // selected"; after an add without effect it reads "child 3 is not selected".
  if (selected != (change != SelectionEdit::kRemove)) {
    return failed(call, "child " + std::to_string(index) + " is " + (selected ? "still" : "not") + " selected");
  }
  return {};
}

std::expected<std::int32_t, JabError> selection_count(std::int32_t vm_id, std::int64_t container) {
  const std::int32_t count = jabapi::GetAccessibleSelectionCountFromContext(vm_id, container);
  // Zero is a valid answer, an empty selection; only a negative count means failure.
  if (count < 0) return failed("getAccessibleSelectionCountFromContext");
  return count;
}

std::expected<void, JabError> clear_selection(std::int32_t vm_id, std::int64_t container) {
  jabapi::ClearAccessibleSelectionFromContext(vm_id, container);
  auto left = selection_count(vm_id, container);
  // If the count cannot be read, the error names the count call, not the clear, because it is then
  // unknown whether the clear took effect.
  if (!left) return std::unexpected(std::move(left.error()));
  if (*left != 0) {
    return failed("clearAccessibleSelectionFromContext", std::to_string(*left) + " children still selected");
  }
  return {};
}

std::expected<std::vector<JabObject>, JabError> selected_children(const std::shared_ptr<JabRuntime>& runtime,
                                                                  std::int32_t vm_id, std::int64_t container,
                                                                  std::int32_t limit) {
  auto count = selection_count(vm_id, container);
  if (!count) return std::unexpected(std::move(count.error()));
  const std::int32_t wanted = std::min(*count, limit);
  std::vector<JabObject> children;
  // A negative limit makes `wanted` negative: 5 selected children and limit -1 give -1. Without
  // the clamp to 0 the cast would request a huge reservation and throw; with it the loop does not
  // run and the list is empty.
  children.reserve(static_cast<std::size_t>(std::max(wanted, 0)));
  for (std::int32_t i = 0; i < wanted; ++i) {
    const std::int64_t child = jabapi::GetAccessibleSelectionFromContext(vm_id, container, i);
    // The selection may shrink while it is read: a missing entry ends the list.
    if (child == 0) break;
    children.emplace_back(runtime, vm_id, child);
  }
  return children;
}

std::expected<ValueTexts, JabError> read_value(std::int32_t vm_id, std::int64_t context) {
  using Reader = jabapi::BOOL (*)(jabapi::VmId, jabapi::JOBJECT64, jabapi::JabChar*, std::int16_t);
  // Ties each bridge call to the name reported when it fails and to the ValueTexts field it fills,
  // so one loop serves all three.
  struct Part {
    Reader read;
    const char* call;
    std::string ValueTexts::*field;
  };
  const Part parts[] = {
      {&jabapi::GetCurrentAccessibleValueFromContext, "getCurrentAccessibleValueFromContext", &ValueTexts::current},
      {&jabapi::GetMinimumAccessibleValueFromContext, "getMinimumAccessibleValueFromContext", &ValueTexts::minimum},
      {&jabapi::GetMaximumAccessibleValueFromContext, "getMaximumAccessibleValueFromContext", &ValueTexts::maximum},
  };
  ValueTexts values;
  for (const Part& part : parts) {
    jabapi::JabChar buffer[kValueUnits] = {};
    // The first refusal ends the read and drops the texts already read, so a caller gets all three
    // values or an error.
    if (!part.read(vm_id, context, buffer, kValueUnits)) return failed(part.call);
    values.*part.field = decode_fixed_utf16(buffer, static_cast<std::size_t>(kValueUnits));
  }
  return values;
}

std::optional<TableRangeError> check_table_page(std::int32_t first_row, std::int32_t row_count) {
  if (first_row < 0) return TableRangeError{"first_row must not be negative (got " + std::to_string(first_row) + ")"};
  if (row_count < 0) return TableRangeError{"row_count must not be negative (got " + std::to_string(row_count) + ")"};
  // 1000 rows pass and 1001 are refused. A row_count of 0 passes too, as read_table takes it as a
  // request for the default page size.
  if (row_count > kMaxTableRowsPerRead) {
    return TableRangeError{"row_count " + std::to_string(row_count) + " is above the limit of " +
                           std::to_string(kMaxTableRowsPerRead) + " rows per request; read the table in pages"};
  }
  return std::nullopt;
}

std::expected<TableContents, std::variant<JabError, TableRangeError, TableReadStopped>> read_table(
    const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id, std::int64_t context, std::int32_t first_row,
    std::int32_t row_count, const std::function<bool()>& stopped) {
  using Failure = std::variant<JabError, TableRangeError, TableReadStopped>;
  auto range_error = [](std::string message) {
    return std::unexpected(Failure(TableRangeError{std::move(message)}));
  };
  if (auto refused = check_table_page(first_row, row_count)) return range_error(std::move(refused->message));

  jabapi::AccessibleTableInfo raw;
  std::memset(&raw, 0, sizeof raw);
  if (!jabapi::GetAccessibleTableInfo(vm_id, context, &raw)) {
    return std::unexpected(Failure(JabError(JabCallFailed{"getAccessibleTableInfo", std::nullopt})));
  }
  // Owned before the checks below, so their error returns also release the references.
  const OwnedTableInfo table = own(runtime, vm_id, raw);
  // The counts are later cast to unsigned sizes, so negative ones must stop here; without a table
  // reference no cell could be read.
  if (table.row_count < 0 || table.column_count < 0 || table.table.object() == 0) {
    return std::unexpected(Failure(JabError(JabCallFailed{"getAccessibleTableInfo", "no table in the answer"})));
  }
  // first_row equal to the row count is allowed and gives an empty page: in a table of 10 rows,
  // first_row 10 makes `end` 10 and the row loop does not run.
  if (first_row > table.row_count) {
    return range_error("first_row " + std::to_string(first_row) + " is past the table's " +
                       std::to_string(table.row_count) + " rows");
  }

  TableContents contents;
  contents.row_count = table.row_count;
  contents.column_count = table.column_count;
  contents.caption = name_of(vm_id, table.caption.object());
  contents.summary = name_of(vm_id, table.summary.object());
  contents.column_headers = column_headers(runtime, vm_id, context, table.column_count);
  contents.first_row = first_row;
  const std::int32_t wanted = row_count == 0 ? kMaxTableRowsPerRead : row_count;
  // Clips the page to the table. With 2500 rows, first_row 2000 and row_count 0, `wanted` is 1000,
  // 500 rows remain, and `end` is 2500. Taking the minimum with the remaining rows before adding
  // keeps the sum within the row count, so it cannot overflow.
  const std::int32_t end = first_row + std::min(wanted, table.row_count - first_row);
  contents.rows.reserve(static_cast<std::size_t>(end - first_row));
  for (std::int32_t row = first_row; row < end; ++row) {
    // First asked after the caption, summary and headers have been read. Stopping discards the
    // rows collected so far.
    if (stopped && stopped()) return std::unexpected(Failure(TableReadStopped{}));
    std::vector<TableCellText>& cells = contents.rows.emplace_back();
    cells.reserve(static_cast<std::size_t>(table.column_count));
    for (std::int32_t column = 0; column < table.column_count; ++column) {
      auto cell = read_cell(runtime, vm_id, table.table.object(), row, column);
      if (!cell) {
        // One refused cell fails the whole page, so a returned row always has column_count cells.
        // The row in the context counts from the top of the table, not of the page.
        return std::unexpected(Failure(JabError(JabCallFailed{
            "getAccessibleTableCellInfo", "row=" + std::to_string(row) + " column=" + std::to_string(column)})));
      }
      cells.push_back(std::move(*cell));
    }
  }
  return contents;
}

std::expected<std::int32_t, JabError> table_column_count(const std::shared_ptr<JabRuntime>& runtime,
                                                         std::int32_t vm_id, std::int64_t context) {
  jabapi::AccessibleTableInfo raw;
  std::memset(&raw, 0, sizeof raw);
  if (!jabapi::GetAccessibleTableInfo(vm_id, context, &raw)) {
    return std::unexpected(JabError(JabCallFailed{"getAccessibleTableInfo", std::nullopt}));
  }
  // Needed although only a number is returned: the record also carries references, which are
  // released when `table` goes out of scope after the count is copied.
  const OwnedTableInfo table = own(runtime, vm_id, raw);
  return table.column_count;
}

}  // namespace corvane
