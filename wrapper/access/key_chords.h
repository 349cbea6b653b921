// Key chords as clients write them ("Escape", "Ctrl+S", "Shift+Tab", "a"),
// turned into the key strokes the platform sends.
//
// A chord is either a single character, which types that character (an
// upper-case letter with Shift, as a keyboard would), or a key name preceded
// by any number of modifiers, joined by '+': Ctrl (Control), Shift, Alt,
// Meta (Win, Cmd). Names are matched without regard to case. The key names:
// Escape (Esc), Enter (Return), Tab, Space, Backspace, Delete (Del),
// Insert (Ins), Home, End, PageUp (PgUp), PageDown (PgDn), Up, Down, Left,
// Right, F1 to F24, the letters A to Z and the digits 0 to 9 (with
// modifiers: "Ctrl+a" is Ctrl and the A key), and Plus for the '+' key.
// A stroke types a character only when neither Ctrl, Alt nor Meta is held.
//
// A character is typed with its key where a US keyboard has one: letters,
// digits, space and punctuation, with Shift held for the characters a
// keyboard types with Shift ("A", "!", ":"); a line break (LF, CR or CR LF)
// is Enter and a tab is Tab. Any other character is sent as the character
// alone, one stroke per UTF-16 unit: a character outside the Basic
// Multilingual Plane is two strokes, its surrogate pair, which the platform
// delivers together as the toolkit delivers such text. U+0000 types nothing
// and is refused.
//
// Pure functions; thread-safe.
#ifndef CORVANE_WRAPPER_KEY_CHORDS_H_
#define CORVANE_WRAPPER_KEY_CHORDS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/jab_api.h"

namespace corvane {

// The strokes of one chord (two for a character outside the Basic
// Multilingual Plane, one per UTF-16 unit), or the text of what is wrong
// with it.
std::expected<std::vector<jabapi::CorvaneKeyStroke>, std::string> parse_key_chord(std::string_view chord);

// The modifier bit (jabapi::kCorvaneShift, ...) that a modifier name of a
// chord stands for ("Ctrl", "control", "SHIFT", "Win", ...), matched without
// regard to case; nullopt for any other name.
std::optional<std::int32_t> key_modifier_named(std::string_view name);
// The strokes that type `text` (UTF-8) character by character, or the text
// of what is wrong with it (a NUL, with its byte offset).
std::expected<std::vector<jabapi::CorvaneKeyStroke>, std::string> parse_typed_text(std::string_view text);

// The refusals of a NUL character.
inline constexpr const char* kNulInKeyChord = "the key chord is a NUL character (U+0000), which no key types";
inline constexpr const char* kNulInTypedText = "text contains a NUL character (U+0000), which no key types";

}  // namespace corvane

#endif  // CORVANE_WRAPPER_KEY_CHORDS_H_
