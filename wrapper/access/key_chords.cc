#include "wrapper/access/key_chords.h"

#include <array>
#include <optional>

#include "wrapper/util/text.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

using jabapi::CorvaneKeyStroke;

struct NamedKey {
  std::string_view name;  // lower case
  std::int32_t virtual_key;
  char16_t character;  // typed without Ctrl, Alt or Meta; 0 for none
};

constexpr std::array kNamedKeys = {
    NamedKey{"escape", 0x1B, 0x1B},    NamedKey{"esc", 0x1B, 0x1B}, NamedKey{"enter", 0x0D, 0x0D},
    NamedKey{"return", 0x0D, 0x0D},    NamedKey{"tab", 0x09, 0x09}, NamedKey{"space", 0x20, u' '},
    NamedKey{"backspace", 0x08, 0x08}, NamedKey{"delete", 0x2E, 0}, NamedKey{"del", 0x2E, 0},
    NamedKey{"insert", 0x2D, 0},       NamedKey{"ins", 0x2D, 0},    NamedKey{"home", 0x24, 0},
    NamedKey{"end", 0x23, 0},          NamedKey{"pageup", 0x21, 0}, NamedKey{"pgup", 0x21, 0},
    NamedKey{"pagedown", 0x22, 0},     NamedKey{"pgdn", 0x22, 0},   NamedKey{"up", 0x26, 0},
    NamedKey{"down", 0x28, 0},         NamedKey{"left", 0x25, 0},   NamedKey{"right", 0x27, 0},
    NamedKey{"plus", 0xBB, u'+'},
};

std::optional<std::int32_t> modifier_named(std::string_view name) {
  if (name == "ctrl" || name == "control") return jabapi::kCorvaneControl;
  if (name == "shift") return jabapi::kCorvaneShift;
  if (name == "alt") return jabapi::kCorvaneAlt;
  if (name == "meta" || name == "win" || name == "cmd") return jabapi::kCorvaneMeta;
  return std::nullopt;
}

// The key of a name (lower case): its virtual-key code and the character it
// types unshifted.
std::optional<NamedKey> key_named(std::string_view name) {
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) return key;
  }
  if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    const char c = name[0];
    const auto code = static_cast<std::int32_t>(c >= 'a' ? c - 'a' + 'A' : c);
    return NamedKey{name, code, static_cast<char16_t>(c)};
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (name[1] != '0' && number >= 1 && number <= 24) return NamedKey{name, 0x70 + number - 1, 0};
  }
  return std::nullopt;
}

// The keys of the punctuation of a US keyboard (Windows virtual-key codes),
// unshifted and shifted, and the digit keys' shifted characters: a character
// a keyboard types with Shift is sent with Shift held, as a user types it.
struct PunctuationKey {
  char plain, shifted;
  std::int32_t virtual_key;
};
constexpr std::array kPunctuationKeys = {
    PunctuationKey{';', ':', 0xBA},  PunctuationKey{',', '<', 0xBC},  PunctuationKey{'-', '_', 0xBD},
    PunctuationKey{'.', '>', 0xBE},  PunctuationKey{'/', '?', 0xBF},  PunctuationKey{'`', '~', 0xC0},
    PunctuationKey{'[', '{', 0xDB},  PunctuationKey{'\\', '|', 0xDC}, PunctuationKey{']', '}', 0xDD},
    PunctuationKey{'\'', '"', 0xDE}, PunctuationKey{'1', '!', '1'},   PunctuationKey{'2', '@', '2'},
    PunctuationKey{'3', '#', '3'},   PunctuationKey{'4', '$', '4'},   PunctuationKey{'5', '%', '5'},
    PunctuationKey{'6', '^', '6'},   PunctuationKey{'7', '&', '7'},   PunctuationKey{'8', '*', '8'},
    PunctuationKey{'9', '(', '9'},   PunctuationKey{'0', ')', '0'},
};

CorvaneKeyStroke stroke(std::int32_t virtual_key, std::int32_t modifiers, char32_t character) {
  return CorvaneKeyStroke{virtual_key, modifiers, static_cast<jabapi::JabChar>(character)};
}

// A single character typed as a keyboard would: letters, digits and
// punctuation with their key (with Shift where a keyboard needs it), a line
// break with Enter and a tab with Tab; anything else as the character alone,
// one stroke per UTF-16 unit.
std::vector<CorvaneKeyStroke> character_strokes(char32_t c) {
  if (c >= 'a' && c <= 'z') return {stroke(static_cast<std::int32_t>(c - 'a' + 'A'), 0, c)};
  if (c >= 'A' && c <= 'Z') return {stroke(static_cast<std::int32_t>(c), jabapi::kCorvaneShift, c)};
  if (c == ' ') return {stroke(0x20, 0, c)};
  if (c == '\n' || c == '\r') return {stroke(0x0D, 0, 0x0D)};
  if (c == '\t') return {stroke(0x09, 0, 0x09)};
  for (const PunctuationKey& key : kPunctuationKeys) {
    if (c == static_cast<unsigned char>(key.plain)) return {stroke(key.virtual_key, 0, c)};
    if (c == static_cast<unsigned char>(key.shifted)) return {stroke(key.virtual_key, jabapi::kCorvaneShift, c)};
  }
  std::string utf8;
  append_utf8(utf8, c);
  std::vector<CorvaneKeyStroke> strokes;
  for (char16_t unit : encode_utf16(utf8)) strokes.push_back(stroke(0, 0, unit));
  return strokes;
}

}  // namespace

std::expected<std::vector<CorvaneKeyStroke>, std::string> parse_key_chord(std::string_view chord) {
  if (chord.empty()) return std::unexpected("empty key chord");
  std::size_t position = 0;
  const char32_t first = next_code_point(chord, position);
  if (position == chord.size()) {
    if (first == 0) return std::unexpected(std::string(kNulInKeyChord));
    return character_strokes(first);
  }

  std::int32_t modifiers = 0;
  std::string_view rest = chord;
  for (;;) {
    const std::size_t plus = rest.find('+');
    // A trailing "+" after a modifier names the '+' key ("Ctrl++").
    const bool last = plus == std::string_view::npos || (plus == rest.size() - 1 && plus == 0);
    const std::string_view part = last ? rest : rest.substr(0, plus);
    const std::string name = lower_case(part);
    if (last) {
      std::optional<NamedKey> key = part == "+" ? std::optional<NamedKey>(NamedKey{"+", 0xBB, u'+'}) : key_named(name);
      if (!key) return std::unexpected("unknown key name " + quoted_form(part) + " in " + quoted_form(chord));
      const bool types = (modifiers & (jabapi::kCorvaneControl | jabapi::kCorvaneAlt | jabapi::kCorvaneMeta)) == 0;
      char16_t character = types ? key->character : 0;
      if (types && (modifiers & jabapi::kCorvaneShift) != 0 && character >= u'a' && character <= u'z') {
        character = static_cast<char16_t>(character - u'a' + u'A');
      }
      return std::vector<CorvaneKeyStroke>{
          CorvaneKeyStroke{key->virtual_key, modifiers, static_cast<jabapi::JabChar>(character)}};
    }
    if (part.empty()) return std::unexpected("empty key name in " + quoted_form(chord));
    const std::optional<std::int32_t> modifier = modifier_named(name);
    if (!modifier) return std::unexpected("unknown modifier " + quoted_form(part) + " in " + quoted_form(chord));
    modifiers |= *modifier;
    rest = rest.substr(plus + 1);
    if (rest.empty()) return std::unexpected("missing key after " + quoted_form(part) + " in " + quoted_form(chord));
  }
}

std::optional<std::int32_t> key_modifier_named(std::string_view name) { return modifier_named(lower_case(name)); }
std::expected<std::vector<CorvaneKeyStroke>, std::string> parse_typed_text(std::string_view text) {
  std::vector<CorvaneKeyStroke> strokes;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const char32_t c = next_code_point(text, position);
    if (c == 0) {
      return std::unexpected(std::string(kNulInTypedText) + " (at byte " + std::to_string(start) + ")");
    }
    // A line break written as CR LF is one Enter, as a user types it.
    if (c == '\r' && position < text.size() && text[position] == '\n') ++position;
    const std::vector<CorvaneKeyStroke> typed = character_strokes(c);
    strokes.insert(strokes.end(), typed.begin(), typed.end());
  }
  return strokes;
}

}  // namespace corvane
