#pragma once
// What a fresh terminal emulator must be told before replaying kept output:
// DEC private modes, SGR attributes, the open OSC 8 hyperlink and the cursor
// style, plus where the escape-sequence parser stands. Not a screen model.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pty_daemon {

enum class ParserState { Ground, Escape, EscapeIntermediate, Csi, OscString, IgnoredString, StringTerminator };

class ReplayState {
 public:
  /// Largest control-sequence or OSC text kept; longer ones are ignored whole.
  static constexpr size_t kBufferLimit = 4096;

  /// Runs `bytes` through the parser and updates the tracked state; never fails.
  void feed(std::string_view bytes);

  /// The escape sequences that bring a fresh emulator to this state (empty when nothing is set).
  std::string render() const;

  /// Clears everything and returns the parser to Ground (also what ESC c does).
  void reset();

  /// Where the parser stands between two bytes.
  ParserState parser_state() const { return state_; }

  const std::map<uint16_t, bool>& modes() const { return modes_; }
  const std::map<std::string, std::string>& attributes() const { return attributes_; }
  const std::optional<std::string>& hyperlink() const { return hyperlink_; }
  std::optional<uint8_t> cursor_style() const { return cursor_style_; }

 private:
  void feed_byte(unsigned char byte);
  void escape_byte(unsigned char byte);
  void append(unsigned char byte);
  void dispatch_csi(unsigned char final_byte);
  void apply_sgr(std::string_view params);
  void apply_modes(std::string_view params, bool set);
  void finish_osc();

  std::string buffer_;
  bool overflow_ = false;
  ParserState state_ = ParserState::Ground;
  std::map<uint16_t, bool> modes_;
  std::map<std::string, std::string> attributes_;  // ordered by name: the rendering order
  std::optional<std::string> hyperlink_;
  std::optional<uint8_t> cursor_style_;
};

}  // namespace pty_daemon
