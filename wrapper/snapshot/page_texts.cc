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

// Whether a scanned text is one of a state list, the kind that slots share.
bool shareable(ScanText field) { return field == ScanText::States || field == ScanText::StatesEnUs; }

}  // namespace

bool PageTexts::is_shared(const Ref& ref) const {
  for (std::size_t i = 0; i < shared_count_; ++i) {
    if (shared_[i].offset == ref.offset && shared_[i].size == ref.size) return true;
  }
  return false;
}

const PageTexts::Ref* PageTexts::shared_text(std::string_view text) {
  for (std::size_t i = 0; i < shared_count_; ++i) {
    if (view(shared_[i]) == text) return &shared_[i];
  }
  // Only a text that is its own lower-case form: the slots refer to it twice.
  if (shared_count_ == kSharedTexts || folded_form(text)) return nullptr;
  shared_[shared_count_] = append(text);
  return &shared_[shared_count_++];
}

void PageTexts::release(Ref& plain, Ref& folded) {
  const bool shared = folded.offset == plain.offset && folded.size == plain.size;
  if (plain.size != 0 && shared && is_shared(plain)) {
    plain = Ref{};
    folded = Ref{};
    return;
  }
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
  // The page's shared texts first; a slot's reference to one moves with it.
  const std::array<Ref, kSharedTexts> old_shared = shared_;
  for (std::size_t i = 0; i < shared_count_; ++i) keep(shared_[i]);
  auto moved_shared = [&](const Ref& ref) -> const Ref* {
    if (ref.size == 0) return nullptr;
    for (std::size_t i = 0; i < shared_count_; ++i) {
      if (old_shared[i].offset == ref.offset && old_shared[i].size == ref.size) return &shared_[i];
    }
    return nullptr;
  };
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    for (std::size_t field = 0; field < kScanTexts; ++field) {
      Ref& plain = columns_[field * 2][slot];
      Ref& folded = columns_[field * 2 + 1][slot];
      const bool shared = folded.offset == plain.offset && folded.size == plain.size;
      if (const Ref* moved = shared ? moved_shared(plain) : nullptr) {
        plain = *moved;
        folded = *moved;
        continue;
      }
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
  if (shareable(field) && !text.empty()) {
    if (const Ref* shared = shared_text(text)) {
      plain = *shared;
      folded = *shared;
      return;
    }
  }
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
