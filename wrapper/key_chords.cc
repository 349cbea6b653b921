#include "wrapper/key_chords.h"

#include <array>
#include <optional>

#include "wrapper/text.h"
#include "wrapper/utf16.h"

namespace corvane {
namespace {

using jabapi::CorvaneKeyStroke;

// The name is a view. Table rows point at literals, but key_named also returns entries that view
// its argument, so a result must not outlive that string.
struct NamedKey {
  std::string_view name;  // lower case
  std::int32_t virtual_key;
  char16_t character;  // typed without Ctrl, Alt or Meta; 0 for none
};

// Each alias is a row of its own. "plus" needs a name because '+' normally separates pieces.
constexpr std::array kNamedKeys = {
    NamedKey{"escape", 0x1B, 0x1B}, NamedKey{"esc", 0x1B, 0x1B},     NamedKey{"enter", 0x0D, 0x0D},
    NamedKey{"return", 0x0D, 0x0D}, NamedKey{"tab", 0x09, 0x09},     NamedKey{"space", 0x20, u' '},
    NamedKey{"backspace", 0x08, 0x08}, NamedKey{"delete", 0x2E, 0},  NamedKey{"del", 0x2E, 0},
    NamedKey{"insert", 0x2D, 0},    NamedKey{"ins", 0x2D, 0},        NamedKey{"home", 0x24, 0},
    NamedKey{"end", 0x23, 0},       NamedKey{"pageup", 0x21, 0},     NamedKey{"pgup", 0x21, 0},
    NamedKey{"pagedown", 0x22, 0},  NamedKey{"pgdn", 0x22, 0},       NamedKey{"up", 0x26, 0},
    NamedKey{"down", 0x28, 0},      NamedKey{"left", 0x25, 0},       NamedKey{"right", 0x27, 0},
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
    // A letter's code is that of its upper-case form, so 'a' gives 0x41; a digit's code is the
    // digit character itself, so '7' gives 0x37.
    const auto code = static_cast<std::int32_t>(c >= 'a' ? c - 'a' + 'A' : c);
    return NamedKey{name, code, static_cast<char16_t>(c)};
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // A leading zero is refused, so "f05" is unknown, while "f24" gives 0x70 + 23 = 0x87. A lone
    // "f" was already taken as the letter above.
    if (name[1] != '0' && number >= 1 && number <= 24) return NamedKey{name, 0x70 + number - 1, 0};
  }
  return std::nullopt;
}

// A single character typed as a keyboard would: letters and digits with
// their key (upper case with Shift), anything else as the character alone.
std::vector<CorvaneKeyStroke> character_strokes(char32_t c) {
  if (c >= 'a' && c <= 'z') return {CorvaneKeyStroke{static_cast<std::int32_t>(c - 'a' + 'A'), 0, static_cast<jabapi::JabChar>(c)}};
  if (c >= 'A' && c <= 'Z') {
    return {CorvaneKeyStroke{static_cast<std::int32_t>(c), jabapi::kCorvaneShift, static_cast<jabapi::JabChar>(c)}};
  }
  if ((c >= '0' && c <= '9') || c == ' ') {
    return {CorvaneKeyStroke{static_cast<std::int32_t>(c), 0, static_cast<jabapi::JabChar>(c)}};
  }
  // No key is named here: the code stays 0 and only the character is sent. U+1F600 becomes two
  // strokes, 0xD83D then 0xDE00.
  std::string utf8;
  append_utf8(utf8, c);
  std::vector<CorvaneKeyStroke> strokes;
  for (char16_t unit : encode_utf16(utf8)) strokes.push_back(CorvaneKeyStroke{0, 0, static_cast<jabapi::JabChar>(unit)});
  return strokes;
}

}  // namespace

std::expected<std::vector<CorvaneKeyStroke>, std::string> parse_key_chord(std::string_view chord) {
  if (chord.empty()) return std::unexpected("empty key chord");
  std::size_t position = 0;
  const char32_t first = next_code_point(chord, position);
  // The test is on code points, not bytes, so a character of several UTF-8 bytes also counts as
  // single.
  if (position == chord.size()) return character_strokes(first);

  std::int32_t modifiers = 0;
  std::string_view rest = chord;
  for (;;) {
    // For "Ctrl++" the first round takes "Ctrl" and leaves "+", which is then the last piece.
    // "Ctrl++a" leaves "+a", whose first piece is empty and is rejected.
    const std::size_t plus = rest.find('+');
    // A trailing "+" after a modifier names the '+' key ("Ctrl++").
    const bool last = plus == std::string_view::npos || (plus == rest.size() - 1 && plus == 0);
    const std::string_view part = last ? rest : rest.substr(0, plus);
    const std::string name = lower_case(part);
    if (last) {
      std::optional<NamedKey> key = part == "+" ? std::optional<NamedKey>(NamedKey{"+", 0xBB, u'+'}) : key_named(name);
      if (!key) return std::unexpected("unknown key name " + quoted_form(part) + " in " + quoted_form(chord));
      // "Ctrl+S" gives code 0x53 with character 0; "Shift+s" gives the same code with 'S'.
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

}  // namespace corvane
