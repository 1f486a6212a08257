#pragma once
// Texts quoted for people to read in error messages: the way a debug print
// shows a string.

#include <string>
#include <string_view>

namespace tarn_core {

/// `text` in double quotes with quotes, backslashes and control characters
/// escaped ("\n", "\t", "\0", "\u{1b}", ...); other bytes unchanged.
std::string debug_quoted(std::string_view text);

}  // namespace tarn_core
