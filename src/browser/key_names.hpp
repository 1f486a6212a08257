#pragma once
// Key codes, modifier bits and the names of keys, for the "key" commands a
// page gets: from a GDK key value when the person types in a view, from a
// combination such as "Control+Shift+A" when an agent presses keys, and the
// names a recorded key step keeps. Pure, without GTK: GDK's key values and
// state bits are X11's, written here as numbers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn::browser {

/// The Windows virtual-key code the engine expects, 0 when the key has none.
std::int32_t key_code_for_keyval(std::uint32_t keyval);

/// Shift, Control, Alt and the first three mouse buttons of a GDK modifier
/// state, as the page's modifier bits; every other state bit is dropped.
std::uint32_t page_modifiers(std::uint32_t gdk_state);

struct KeyCombination {
  std::int32_t key_code = 0;
  std::uint32_t modifiers = 0;
  std::uint32_t character = 0;
  friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

/// "Control+Shift+A", "Enter", "F5", "+": nothing when the text names no key
/// or holds an unknown modifier. Parts are not trimmed.
std::optional<KeyCombination> parse_key_combination(std::string_view text);

/// Where the key of `key_code` sits on a US PC keyboard, as its X key code,
/// for the keys an agent presses; 0 for any other code.
std::int32_t us_key_position(std::int32_t key_code);

/// What a US keyboard types for `character` with Shift held: the upper-case
/// letter, or the sign over a digit or punctuation key; others unchanged.
std::uint32_t us_shifted(std::uint32_t character);

/// The name a recorded key step keeps for `key_code`, if it has one.
std::optional<std::string_view> recorded_key_name(std::int32_t key_code);

}  // namespace tarn::browser
