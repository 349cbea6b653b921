#include "wrapper/snapshot/page_texts.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wrapper/util/text.h"

namespace corvane {

namespace {

// The lower-case form of a text, or nothing when it is the text itself.
std::optional<std::string> folded_form(std::string_view text) {
  std::size_t first_upper = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::string lowered = lower_case(text);
      if (lowered == text) return std::nullopt;
      return lowered;
    }
    if (c >= 'A' && c <= 'Z' && first_upper == text.size()) first_upper = i;
  }
  if (first_upper == text.size()) return std::nullopt;
  std::string lowered(text);
  for (std::size_t i = first_upper; i < lowered.size(); ++i) {
    if (lowered[i] >= 'A' && lowered[i] <= 'Z') lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

void PageTexts::release(Ref& plain, Ref& folded) {
  const bool shared = folded.offset == plain.offset && folded.size == plain.size;
  live_ -= plain.size;
  if (!shared) live_ -= folded.size;
  plain = Ref{};
  folded = Ref{};
}

PageTexts::Ref PageTexts::append(std::string_view text) {
  if (text.empty()) return Ref{};
  // Bytes left behind by replaced texts are dropped before the buffer grows,
  // once they are the larger part of it.
  if (used_ + text.size() + kPadding > chars_.capacity() && used_ - live_ > live_) compact();
  const Ref ref{static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(text.size())};
  chars_.resize(used_ + text.size() + kPadding);
  std::copy(text.begin(), text.end(), chars_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ += text.size();
  live_ += text.size();
  return ref;
}

void PageTexts::compact() {
  std::vector<char> kept;
  kept.reserve(live_ * 2 + kPadding);
  auto keep = [&](Ref& ref) {
    const std::uint32_t offset = static_cast<std::uint32_t>(kept.size());
    kept.insert(kept.end(), chars_.begin() + ref.offset, chars_.begin() + ref.offset + ref.size);
    ref.offset = offset;
  };
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    for (std::size_t field = 0; field < kScanTexts; ++field) {
      Ref& plain = columns_[field * 2][slot];
      Ref& folded = columns_[field * 2 + 1][slot];
      const bool shared = folded.offset == plain.offset && folded.size == plain.size;
      keep(plain);
      if (shared) {
        folded = plain;
      } else {
        keep(folded);
      }
    }
  }
  used_ = kept.size();
  kept.resize(used_ + kPadding);
  chars_.swap(kept);
}

void PageTexts::set(ScanText field, std::size_t slot, std::string_view text) {
  Ref& plain = column(field, false)[slot];
  Ref& folded = column(field, true)[slot];
  release(plain, folded);
  const std::optional<std::string> lowered = folded_form(text);
  // `append` may rewrite the buffer, which holds neither `text` nor the
  // released references; it updates `plain` in place.
  plain = append(text);
  if (lowered) {
    folded = append(*lowered);
  } else {
    folded = plain;
  }
}

void PageTexts::clear(std::size_t slot) {
  for (std::size_t field = 0; field < kScanTexts; ++field) {
    release(columns_[field * 2][slot], columns_[field * 2 + 1][slot]);
  }
}

}  // namespace corvane
