/*
 * Follows a terminal's output byte by byte and remembers the settings that last, so that render
 * can give a short sequence that restores them. feed drives a state machine through feed_byte;
 * finished CSI sequences go to dispatch_csi and finished OSC strings to finish_osc, which update
 * the modes, text attributes, cursor style and hyperlink. The parser state and buffer_ live in the
 * object, so a sequence may be split between calls of feed. Printed text is not kept.
 */
#include "pty_daemon/replay_state.hpp"

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "pty_daemon/utf8_stream_decoder.hpp"

namespace pty_daemon {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;

// A mode number: not empty, one optional leading '+', decimal digits, 16 bits.
std::optional<uint16_t> parse_mode_number(std::string_view text) {
  if (!utf8::is_valid(text)) return std::nullopt;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked at each digit, so value stays below 655,360 and cannot wrap however long the text
    // is.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// Empty parts are kept: "1;;4" gives "1", "" and "4", and an empty text gives one empty part. The
// parts point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// An SGR field's code: its text up to the first ':'; anything unreadable is 0.
uint16_t sgr_code(std::string_view field) {
  const std::string_view head = field.substr(0, field.find(':'));
  // Five digits reach at most 99,999, so value cannot wrap. An empty field counts as 0, which
  // apply_sgr takes as a reset: "1;;4" leaves only the underline.
  if (head.empty() || head.size() > 5) return 0;
  uint32_t value = 0;
  for (char c : head) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

}  // namespace

// The parser state goes back to its default too, so a caller in the middle of a sequence sets
// state_ afterwards.
void ReplayState::reset() { *this = ReplayState{}; }

void ReplayState::feed(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  const size_t size = bytes.size();
  while (i < size) {
    if (state_ == ParserState::Ground) {
      // Nothing but ESC changes anything in Ground.
      const void* esc = std::memchr(data + i, kEsc, size - i);
      if (esc == nullptr) return;
      i = static_cast<size_t>(static_cast<const unsigned char*>(esc) - data);
    }
    feed_byte(data[i]);
    ++i;
  }
}

// Bytes past the limit are dropped and only flagged; dispatch_csi is then not called and
// finish_osc discards the text, so a cut sequence is never applied in part.
void ReplayState::append(unsigned char byte) {
  if (buffer_.size() < kBufferLimit) {
    buffer_.push_back(static_cast<char>(byte));
  } else {
    overflow_ = true;
  }
}

// Handles the byte after ESC. Strings opened by P, X, ^ or _ are skipped to their end, so that
// their contents are not read as sequences. The buffer is emptied before a CSI or OSC starts, as
// both collect into it.
void ReplayState::escape_byte(unsigned char byte) {
  if (byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
    state_ = ParserState::IgnoredString;
  } else if (byte == '[') {
    buffer_.clear();
    overflow_ = false;
    state_ = ParserState::Csi;
  } else if (byte == ']') {
    buffer_.clear();
    overflow_ = false;
    state_ = ParserState::OscString;
  } else if (byte >= 0x20 && byte <= 0x2F) {
    state_ = ParserState::EscapeIntermediate;
  } else if (byte >= 0x30 && byte <= 0x7E) {
    if (byte == 'c') {
      reset();
    }
    state_ = ParserState::Ground;
  } else {
    // Another ESC or a stray control byte keeps the escape open, so ESC ESC [ still starts a CSI.
    state_ = ParserState::Escape;
  }
}

void ReplayState::feed_byte(unsigned char byte) {
  // CAN and SUB cancel a sequence in any state; an unfinished OSC is thrown away without reaching
  // finish_osc.
  if (byte == kCan || byte == kSub) {
    buffer_.clear();
    overflow_ = false;
    state_ = ParserState::Ground;
    return;
  }
  switch (state_) {
    case ParserState::Ground:
      if (byte == kEsc) state_ = ParserState::Escape;
      return;
    case ParserState::Escape:
    case ParserState::StringTerminator:
      if (state_ == ParserState::StringTerminator && byte == '\\') {
        state_ = ParserState::Ground;
        return;
      }
      escape_byte(byte);
      return;
    case ParserState::EscapeIntermediate:
      if (byte >= 0x30 && byte <= 0x7E) state_ = ParserState::Ground;
      return;
    // Control bytes other than ESC, CAN and SUB, and bytes from 0x7F up, match no branch here:
    // they are skipped and the sequence goes on.
    case ParserState::Csi:
      if (byte == kEsc) {
        buffer_.clear();
        overflow_ = false;
        state_ = ParserState::Escape;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        append(byte);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        if (!overflow_) dispatch_csi(byte);
        buffer_.clear();
        overflow_ = false;
        if (state_ == ParserState::Csi) state_ = ParserState::Ground;
      }
      return;
    case ParserState::OscString:
      if (byte == kBel) {
        finish_osc();
        state_ = ParserState::Ground;
      } else if (byte == kEsc) {
        // The string is applied at the ESC already, whether or not a backslash follows.
        finish_osc();
        state_ = ParserState::StringTerminator;
      } else {
        append(byte);
      }
      return;
    case ParserState::IgnoredString:
      if (byte == kEsc) state_ = ParserState::StringTerminator;
      return;
  }
}

// Splits the collected text into an optional '?', parameters and intermediates. For ESC [ 4 SP q,
// params is "4" and intermediates is " ", which selects the cursor style.
void ReplayState::dispatch_csi(unsigned char final_byte) {
  std::string_view b = buffer_;
  const bool is_private = !b.empty() && b.front() == '?';
  if (is_private) b.remove_prefix(1);
  size_t split_at = 0;
  while (split_at < b.size() && !(b[split_at] >= 0x20 && b[split_at] <= 0x2F)) ++split_at;
  const std::string_view params = b.substr(0, split_at);
  const std::string_view intermediates = b.substr(split_at);
  for (char c : params) {
    // Only digits, ':' and ';' pass. A marker such as '>' drops the sequence, so ESC [ > 4 ; 1 m
    // is not mistaken for underline and bold.
    if (c < 0x30 || c > 0x3B) return;
  }
  if (!is_private && final_byte == 'm' && intermediates.empty()) {
    apply_sgr(params);
  } else if (!is_private && final_byte == 'q' && intermediates == " ") {
    if (params.empty()) {
      cursor_style_ = 0;
    } else if (auto n = parse_mode_number(params); n && *n < 256) {
      cursor_style_ = static_cast<uint8_t>(*n);
    }
  } else if (is_private && (final_byte == 'h' || final_byte == 'l') && intermediates.empty()) {
    apply_modes(params, final_byte == 'h');
  }
}

void ReplayState::apply_modes(std::string_view params, bool set) {
  for (std::string_view piece : split(params, ';')) {
    const auto mode = parse_mode_number(piece);
    // Column mode, cursor save and synchronized output do not survive a replay.
    if (!mode || *mode == 3 || *mode == 1048 || *mode == 2026) continue;
    // A reset mode is stored as false, not erased, because render must tell "switched off" from
    // "never mentioned" for modes 7 and 25.
    modes_[*mode] = set;
  }
}

// Keeps one entry per attribute, holding the field's own text, so that a form such as "4:3" is
// rendered again unchanged. Fields apply from left to right, and a later one replaces or erases an
// earlier one.
void ReplayState::apply_sgr(std::string_view params) {
  if (params.empty()) {
    attributes_.clear();
    return;
  }
  const std::vector<std::string_view> fields = split(params, ';');
  auto set = [&](const char* name, std::string_view value) { attributes_[name] = std::string(value); };
  // Takes a colour and moves `index` to its last field. In "38;5;208;1", take is 2, the value
  // becomes "38;5;208" and index ends at 2, so the caller's loop goes on with "1" as bold. The
  // colon form holds the whole colour in one field, so index stays.
  auto extended = [&](const char* name, size_t& index) {
    const std::string_view field = fields[index];
    if (field.find(':') != std::string_view::npos) {
      attributes_[name] = std::string(field);
      return;
    }
    const std::string_view next = index + 1 < fields.size() ? fields[index + 1] : std::string_view();
    const size_t take = next == "5" ? 2 : next == "2" ? 4 : 0;
    // A colour without its whole form sets nothing: kept, it would take the
    // next attribute's numbers for its own when the state is rendered again.
    if (take == 0) return;
    // "38;2;10;20" lacks its last number: index jumps to the last field, which ends the loop, so
    // the 2 is not read as dim.
    if (index + take >= fields.size()) {
      index = fields.size() - 1;
      return;
    }
    std::string value(field);
    for (size_t k = 0; k < take; ++k) {
      ++index;
      value += ';';
      value += fields[index];
    }
    attributes_[name] = std::move(value);
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    const uint16_t code = sgr_code(field);
    switch (code) {
      case 0: attributes_.clear(); break;
      case 1: set("bold", field); break;
      case 2: set("dim", field); break;
      case 3: set("italic", field); break;
      case 4: {
        const size_t colon = field.find(':');
        if (colon != std::string_view::npos) {
          const std::string_view rest = field.substr(colon + 1);
          // "4:0" switches the underline off, while "4:3" is kept as a style.
          if (rest.substr(0, rest.find(':')) == "0") {
            attributes_.erase("underline");
            break;
          }
        }
        set("underline", field);
        break;
      }
      case 5: set("blink", field); break;
      case 7: set("inverse", field); break;
      case 8: set("invisible", field); break;
      case 9: set("strike", field); break;
      // Shares the key with code 4, so the two replace each other and 24 clears either.
      case 21: set("underline", "21"); break;
      case 22: attributes_.erase("bold"); attributes_.erase("dim"); break;
      case 23: attributes_.erase("italic"); break;
      case 24: attributes_.erase("underline"); break;
      case 25: attributes_.erase("blink"); break;
      case 27: attributes_.erase("inverse"); break;
      case 28: attributes_.erase("invisible"); break;
      case 29: attributes_.erase("strike"); break;
      case 38: extended("fg", i); break;
      case 39: attributes_.erase("fg"); break;
      case 48: extended("bg", i); break;
      case 49: attributes_.erase("bg"); break;
      case 53: set("overline", field); break;
      case 55: attributes_.erase("overline"); break;
      case 58: extended("underline color", i); break;
      case 59: attributes_.erase("underline color"); break;
      default:
        if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
          set("fg", field);
        } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
          set("bg", field);
        }
        break;
    }
  }
}

// Only OSC 8, the hyperlink, is kept. "8;id=1;x" stores "id=1;x", parameters included, while "8;;"
// has nothing after the second semicolon and ends the link.
void ReplayState::finish_osc() {
  const bool overflowed = overflow_;
  overflow_ = false;
  std::string text = std::move(buffer_);
  buffer_.clear();
  if (overflowed || text.size() < 2 || text[0] != '8' || text[1] != ';') return;
  const std::string_view rest = std::string_view(text).substr(2);
  if (!utf8::is_valid(rest)) return;
  const size_t semicolon = rest.find(';');
  if (semicolon == std::string_view::npos) return;
  if (semicolon + 1 < rest.size()) {
    hyperlink_ = std::string(rest);
  } else {
    hyperlink_.reset();
  }
}

std::string ReplayState::render() const {
  std::string out;
  // The alternate-screen modes are sent ahead of everything else and only when set; the next loop
  // skips them so that they are not sent twice.
  for (uint16_t screen : {uint16_t{1049}, uint16_t{1047}, uint16_t{47}}) {
    if (auto it = modes_.find(screen); it != modes_.end() && it->second) {
      out += fmt::format("\x1b[?{}h", screen);
    }
  }
  for (const auto& [mode, set] : modes_) {
    if (mode == 47 || mode == 1047 || mode == 1049) continue;
    if (set) {
      // Autowrap (7) and the visible cursor (25) are normally on in a terminal, so their being off
      // has to be sent; other modes that are off are left out.
      out += fmt::format("\x1b[?{}h", mode);
    } else if (mode == 7 || mode == 25) {
      out += fmt::format("\x1b[?{}l", mode);
    }
  }
  // The stored text cannot hold ESC or BEL, as feed_byte ends the string at either, so it cannot
  // close this sequence early.
  if (hyperlink_) {
    out += "\x1b]8;";
    out += *hyperlink_;
    out += "\x1b\\";
  }
  if (!attributes_.empty()) {
    // The leading 0 clears what the receiving terminal had set. Bold with colour 208 gives the
    // fields 0, 1 and 38;5;208 in one sequence.
    out += "\x1b[0";
    for (const auto& [name, value] : attributes_) {
      out += ';';
      out += value;
    }
    out += 'm';
  }
  // Tests whether a style was set, not its number, so a stored 0 is sent too.
  if (cursor_style_) {
    out += fmt::format("\x1b[{} q", *cursor_style_);
  }
  return out;
}

}  // namespace pty_daemon
