/*
 * Turns WebDriver key text into the service's key requests, as typed text or as named chords.
 * keys_for_text decodes the UTF-8 to code points, lets modifier keys toggle the caller's
 * HeldModifiers, and gathers the rest into a current request that is flushed when a chord follows
 * text. chord_for_key names one stroke under the held modifiers and refuses private-use code
 * points without a name. Modifier keys have no entry in kSpecialKeys, so they must be tested with
 * modifier_of first, or chord_for_key reports them as unsupported.
 */
#include "webdriver/key_input.h"

#include <array>
#include <cstdio>

#include "webdriver/wire_texts.h"
#include "wrapper/util/utf8.h"

namespace corvane::webdriver {
namespace {

// The name goes into a chord as it stands, so it cannot be the separator itself: U+E025 is "Plus",
// not "+".
struct SpecialKey {
  char32_t code_point;
  const char* name;
};

// The protocol's keys that the service presses, by code point; the right-hand twins (U+E050 on)
// press the same keys as the left-hand ones.
constexpr std::array kSpecialKeys{
    SpecialKey{0xE003, "Backspace"}, SpecialKey{0xE004, "Tab"},      SpecialKey{0xE006, "Enter"},
    SpecialKey{0xE007, "Enter"},     SpecialKey{0xE00C, "Escape"},   SpecialKey{0xE00D, "Space"},
    SpecialKey{0xE00E, "PageUp"},    SpecialKey{0xE00F, "PageDown"}, SpecialKey{0xE010, "End"},
    SpecialKey{0xE011, "Home"},      SpecialKey{0xE012, "Left"},     SpecialKey{0xE013, "Up"},
    SpecialKey{0xE014, "Right"},     SpecialKey{0xE015, "Down"},     SpecialKey{0xE016, "Insert"},
    SpecialKey{0xE017, "Delete"},    SpecialKey{0xE018, ";"},        SpecialKey{0xE019, "="},
    SpecialKey{0xE01A, "0"},         SpecialKey{0xE01B, "1"},        SpecialKey{0xE01C, "2"},
    SpecialKey{0xE01D, "3"},         SpecialKey{0xE01E, "4"},        SpecialKey{0xE01F, "5"},
    SpecialKey{0xE020, "6"},         SpecialKey{0xE021, "7"},        SpecialKey{0xE022, "8"},
    SpecialKey{0xE023, "9"},         SpecialKey{0xE024, "*"},        SpecialKey{0xE025, "Plus"},
    SpecialKey{0xE026, ","},         SpecialKey{0xE027, "-"},        SpecialKey{0xE028, "."},
    SpecialKey{0xE029, "/"},         SpecialKey{0xE031, "F1"},       SpecialKey{0xE032, "F2"},
    SpecialKey{0xE033, "F3"},        SpecialKey{0xE034, "F4"},       SpecialKey{0xE035, "F5"},
    SpecialKey{0xE036, "F6"},        SpecialKey{0xE037, "F7"},       SpecialKey{0xE038, "F8"},
    SpecialKey{0xE039, "F9"},        SpecialKey{0xE03A, "F10"},      SpecialKey{0xE03B, "F11"},
    SpecialKey{0xE03C, "F12"},       SpecialKey{0xE054, "PageUp"},   SpecialKey{0xE055, "PageDown"},
    SpecialKey{0xE056, "End"},       SpecialKey{0xE057, "Home"},     SpecialKey{0xE058, "Left"},
    SpecialKey{0xE059, "Up"},        SpecialKey{0xE05A, "Right"},    SpecialKey{0xE05B, "Down"},
    SpecialKey{0xE05C, "Insert"},    SpecialKey{0xE05D, "Delete"},
};

// Has no entry in kSpecialKeys, so keys_for_text must handle it before it asks for a chord.
constexpr char32_t kNullKey = 0xE000;

// Covers the whole private-use block, not just the protocol's keys, so that an unassigned code
// point is refused instead of typed as a character.
bool is_private_use_key(char32_t code_point) { return code_point >= 0xE000 && code_point <= 0xF8FF; }

// Encodes one code point without checking it: the lead byte takes the top bits, each following
// byte six more. U+20AC takes the three-byte branch and gives E2 82 AC.
std::string utf8_of(char32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// The character Shift types on a US keyboard for a letter; others as they are (the service types
// them with Shift where a keyboard needs it).
char32_t shifted(char32_t code_point) {
  // Only ASCII letters change; "1" or an accented letter comes back as it was.
  if (code_point >= 'a' && code_point <= 'z') return code_point - 'a' + 'A';
  return code_point;
}

}  // namespace

void HeldModifiers::set(Modifier modifier, bool down) {
  switch (modifier) {
    case Modifier::Ctrl:
      ctrl = down;
      break;
    case Modifier::Alt:
      alt = down;
      break;
    case Modifier::Shift:
      shift = down;
      break;
    case Modifier::Meta:
      meta = down;
      break;
  }
}

bool HeldModifiers::held(Modifier modifier) const {
  switch (modifier) {
    case Modifier::Ctrl:
      return ctrl;
    case Modifier::Alt:
      return alt;
    case Modifier::Shift:
      return shift;
    case Modifier::Meta:
      return meta;
  }
  // Every enumerator returns above, so only a value outside the enum gets here.
  return false;
}

// The trailing plus lets the caller append a key name directly.
std::string HeldModifiers::chord_prefix() const {
  std::string prefix;
  for (const std::string& name : names()) prefix += name + "+";
  return prefix;
}

// The order is fixed, whatever order the keys were pressed in: Shift then Ctrl still gives Ctrl,
// Shift.
std::vector<std::string> HeldModifiers::names() const {
  std::vector<std::string> names;
  if (ctrl) names.emplace_back("Ctrl");
  if (alt) names.emplace_back("Alt");
  if (shift) names.emplace_back("Shift");
  if (meta) names.emplace_back("Meta");
  return names;
}

// Left and right twins share one flag, so in keys_for_text a left Shift followed by a right Shift
// releases Shift.
std::optional<Modifier> modifier_of(char32_t code_point) {
  switch (code_point) {
    case 0xE008:
    case 0xE050:
      return Modifier::Shift;
    case 0xE009:
    case 0xE051:
      return Modifier::Ctrl;
    case 0xE00A:
    case 0xE052:
      return Modifier::Alt;
    case 0xE03D:
    case 0xE053:
      return Modifier::Meta;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> special_key_name(char32_t code_point) {
  for (const SpecialKey& key : kSpecialKeys) {
    if (key.code_point == code_point) return std::string(key.name);
  }
  return std::nullopt;
}

std::optional<std::vector<char32_t>> code_points(std::string_view text) {
  // The loop below reads continuation bytes without bounds checks, so it relies on this test to
  // have refused truncated sequences.
  if (!is_utf8(text)) return std::nullopt;
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length: 0xE2 lies between 0xE0 and 0xF0, so 3. The masks on
    // the next line then strip the length bits.
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t code_point = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    // For E2 82 AC the value grows from 0x02 to 0x82 to 0x20AC. The mask also drops the sign
    // extension of a negative char.
    for (std::size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (text[i + k] & 0x3F);
    out.push_back(code_point);
    i += length;
  }
  return out;
}

// The name table is asked first, since its code points are private-use too and the next branch
// would refuse them.
std::expected<std::string, WireError> chord_for_key(char32_t code_point, const HeldModifiers& held) {
  std::string key;
  if (std::optional<std::string> name = special_key_name(code_point)) {
    key = *name;
  } else if (is_private_use_key(code_point)) {
    return std::unexpected(WireError{ErrorCode::InvalidArgument, std::string(kUnsupportedKey) + " U+" + [&] {
                                       // Private-use code points end at U+F8FF, so four digits and
                                       // the terminator fit.
                                       char hex[8];
                                       std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(code_point));
                                       return std::string(hex);
                                     }()});
  } else if (code_point == '\n' || code_point == '\r') {
    key = "Enter";
  } else if (code_point == '\t') {
    key = "Tab";
  } else if (code_point == ' ') {
    key = "Space";
  } else if (code_point == '+') {
    // A bare plus would read as the chord's separator.
    key = "Plus";
  } else {
    // With only Shift held, "a" becomes "A" and returns without a prefix. With Ctrl and Shift held
    // it stays "a" and becomes "Ctrl+Shift+a".
    key = utf8_of(held.shift && !held.any_but_shift() ? shifted(code_point) : code_point);
    if (!held.any_but_shift()) return key;  // a typed character carries its own Shift
  }
  // Named keys keep Shift in the prefix even when it is held alone, as in "Shift+Tab".
  return held.chord_prefix() + key;
}

// On an unsupported key the requests built so far are dropped, but `held` keeps the changes made
// before that key.
std::expected<std::vector<jab::KeysRequest>, WireError> keys_for_text(std::string_view text, HeldModifiers& held) {
  std::optional<std::vector<char32_t>> points = code_points(text);
  if (!points) return std::unexpected(WireError{ErrorCode::InvalidArgument, kTextNotUtf8});
  std::vector<jab::KeysRequest> requests;
  jab::KeysRequest current;
  auto flush = [&] {
    // The test keeps empty requests out, so text made only of modifier keys yields an empty list.
    if (current.keys_size() > 0 || !current.text().empty()) requests.push_back(std::move(current));
    current = jab::KeysRequest();
  };
  for (char32_t code_point : *points) {
    if (code_point == kNullKey) {
      held = HeldModifiers();
      continue;
    }
    if (std::optional<Modifier> modifier = modifier_of(code_point)) {
      // The same key presses and releases: Shift, "a", Shift, "b" gives the text "Ab".
      held.set(*modifier, !held.held(*modifier));
      continue;
    }
    // Newlines and tabs count as typed text here too; they become "Enter" and "Tab" chords only
    // under Ctrl, Alt or Meta.
    const bool typed = !is_private_use_key(code_point) && !held.any_but_shift();
    if (typed) {
      // Plain characters go as typed text, which the service types with their own keys.
      *current.mutable_text() += utf8_of(held.shift ? shifted(code_point) : code_point);
      continue;
    }
    auto chord = chord_for_key(code_point, held);
    if (!chord) return std::unexpected(chord.error());
    // A chord after typed text: the text is sent first, in its own request.
    if (!current.text().empty()) flush();
    // Chords in a row share a request, and text after them may join it. "ab", Enter, "c" gives two
    // requests: the text "ab", then the key Enter with the text "c".
    current.add_keys(*chord);
  }
  flush();
  return requests;
}

}  // namespace corvane::webdriver
