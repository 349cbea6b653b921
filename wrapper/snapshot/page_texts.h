// PageTexts: the texts that selector scans test, for one page of a tree's
// nodes, stored by column.
//
// A tree stores its nodes by id in pages of slots (see wrapper/snapshot/tree.h). Next
// to the slots, each page keeps the texts that a search over every node tests
// (name, description and the two state lists joined by blanks, each also in
// its lower-case form) in columns by slot, over one buffer of characters, so
// that such a search reads them in id order instead of following a pointer to
// each node. A stored node knows its page's texts and writes its own there
// whenever one of those fields changes (see wrapper/snapshot/node.h).
//
// Thread safety: not internally locked. `set` and `clear` need exclusive
// access; the readers share.
#ifndef CORVANE_WRAPPER_PAGE_TEXTS_H_
#define CORVANE_WRAPPER_PAGE_TEXTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane {

// The texts of a node that searches over every node test, as a column
// each in `PageTexts`.
enum class ScanText : std::uint8_t { Name, Description, States, StatesEnUs };
inline constexpr std::size_t kScanTexts = 4;

// Ids per page of a tree's storage: 2^kTreePageBits.
inline constexpr unsigned kTreePageBits = 10;

// The scanned texts of one page of nodes: for every slot and every ScanText,
// the text and its lower-case form (`lower_case`), as references into one
// buffer. A lower-case form equal to the text is not stored twice, and
// neither is a state list's text that another slot of the page holds: most
// elements of a window have one of a few combinations of states, and the
// first kSharedTexts distinct ones are kept once for the page, for as long as
// it lives. Replaced texts leave their bytes behind; once those outweigh the
// texts in use, the buffer is rewritten in slot order.
class PageTexts {
 public:
  static constexpr std::size_t kSlots = std::size_t{1} << kTreePageBits;
  // The state list texts of a page that are stored once for all its slots.
  static constexpr std::size_t kSharedTexts = 16;

  // Where a column's texts are: the buffer, and per slot an offset into it
  // and a size. The lower-case column refers to the text's own bytes when
  // lower-casing changes nothing.
  struct Ref {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  using Column = std::array<Ref, kSlots>;

  std::string_view text(ScanText field, std::size_t slot) const { return view(column(field, false)[slot]); }
  std::string_view folded(ScanText field, std::size_t slot) const { return view(column(field, true)[slot]); }
  const Column& column(ScanText field, bool folded) const {
    return columns_[static_cast<std::size_t>(field) * 2 + (folded ? 1 : 0)];
  }
  // The buffer; at least kPadding readable bytes follow every text in it,
  // so that a search may read a text a word at a time.
  const char* chars() const { return chars_.data(); }
  static constexpr std::size_t kPadding = 16;
  void set(ScanText field, std::size_t slot, std::string_view text);
  // Forgets every text of the slot.
  void clear(std::size_t slot);
  // Bytes of characters held, including those left behind.
  std::size_t buffer_size() const { return used_; }

 private:
  Column& column(ScanText field, bool folded) {
    return columns_[static_cast<std::size_t>(field) * 2 + (folded ? 1 : 0)];
  }
  std::string_view view(const Ref& ref) const { return {chars_.data() + ref.offset, ref.size}; }
  // Forgets a text and its lower-case form.
  void release(Ref& plain, Ref& folded);
  Ref append(std::string_view text);
  void compact();
  // The shared text equal to `text`, made when there is room; nullptr when
  // it is not shared.
  const Ref* shared_text(std::string_view text);
  bool is_shared(const Ref& ref) const;

  std::array<Column, 2 * kScanTexts> columns_{};
  std::array<Ref, kSharedTexts> shared_{};  // never released; counted in live_ once
  std::size_t shared_count_ = 0;
  std::vector<char> chars_;  // used_ bytes of texts, then kPadding zero bytes
  std::size_t used_ = 0;
  std::size_t live_ = 0;  // bytes referred to
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_PAGE_TEXTS_H_
