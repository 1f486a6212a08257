#pragma once
// A terminal's output as plain text, for places that show or hand on what a
// program printed rather than draw it.

#include <string>
#include <string_view>

namespace tarn::terminal {

/// `output` as valid UTF-8 without escape sequences (CSI, OSC, DCS and the
/// two-byte ones) or control characters other than tab, line feed and carriage return.
std::string plain_text(std::string_view output);

}  // namespace tarn::terminal
