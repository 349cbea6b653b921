// The keys of WebDriver's Send Keys and key actions, as the service's key requests.
//
// The protocol carries special keys as code points of the Private Use Area (U+E000 ... U+E05D);
// the service takes key chords by name ("Ctrl+S", "Enter") and typed text. Modifiers pressed in
// Send Keys stay down until pressed again, released by U+E000, or the text ends; a character typed
// while Ctrl, Alt or Meta is down is a chord, while only Shift is down its shifted form.
//
// Thread safety: plain values and pure functions.
#ifndef CORVANE_WEBDRIVER_KEY_INPUT_H_
#define CORVANE_WEBDRIVER_KEY_INPUT_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/jab.pb.h"
#include "webdriver/wire_errors.h"

namespace corvane::webdriver {

enum class Modifier { Ctrl, Alt, Shift, Meta };

// The modifiers held down, in the order chords name them.
struct HeldModifiers {
  bool ctrl = false, alt = false, shift = false, meta = false;
  bool any_but_shift() const { return ctrl || alt || meta; }
  void set(Modifier modifier, bool down);
  bool held(Modifier modifier) const;
  // "Ctrl+Shift+" for the held ones ("" for none).
  std::string chord_prefix() const;
  // The names as ClickRequest.modifiers takes them.
  std::vector<std::string> names() const;
};

// The modifier a code point stands for, if it stands for one.
std::optional<Modifier> modifier_of(char32_t code_point);

// The key name of a special key (U+E003 "Backspace"); nothing for a code point that is no key of the
// protocol or none the service can press (U+E001 cancel).
std::optional<std::string> special_key_name(char32_t code_point);

// The UTF-8 text decoded to code points; nothing when it is not UTF-8.
std::optional<std::vector<char32_t>> code_points(std::string_view text);

// The key requests that type `text` into the element `selector` picks (empty: the focus of the
// selected window), in order; `held` starts as the modifiers already down and ends as those still
// down. INVALID_ARGUMENT for a key the service cannot press.
std::expected<std::vector<jab::KeysRequest>, WireError> keys_for_text(std::string_view text, HeldModifiers& held);

// One key stroke as a chord with the held modifiers ("Ctrl+A", "Enter", "a").
std::expected<std::string, WireError> chord_for_key(char32_t code_point, const HeldModifiers& held);

}  // namespace corvane::webdriver

#endif  // CORVANE_WEBDRIVER_KEY_INPUT_H_
