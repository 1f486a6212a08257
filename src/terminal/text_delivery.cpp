/*
 * Types text into terminal sessions and reads their screens back as plain text. Both senders go
 * through `type_line`, which asks a check before each of its two writes: `send_line` passes one
 * that agrees every time, `send_agent_line` passes `agent_in_foreground`. Reading runs from the
 * manager's snapshot through `screen_text` to a comparison without white space, on which
 * `confirm_when_shown` decides. Nothing is stored between calls; sessions are found by id at each
 * step, so one may end between two steps. The pauses and polls block the calling thread.
 */
#include "terminal/text_delivery.hpp"

#include <thread>

#include "agents/foreground_reader.hpp"
#include "core/agents/harness.hpp"
#include "pty_daemon/session_control.hpp"

namespace tarn::terminal {
namespace {

// Decodes one UTF-8 character at `i` and moves `i` past it; `i` must be below `text.size()`. The
// lead byte gives the length, and each further byte adds six bits: C2 9B becomes (0x02 << 6) |
// 0x1B = 0x9B. The bytes are not validated, but `i` moves on by at least one, so the callers'
// loops end.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A character cut off at the end of the text is shortened to the bytes left, which keeps the
  // reads below in bounds.
  if (i + len > text.size()) len = text.size() - i;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return c;
}

// These are the code points with Unicode's White_Space property. The zero-width space U+200B is
// not one of them and counts as text.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `limit` counts kept characters, not bytes: "é a b" with a limit of 2 gives "éa", three bytes
// long.
std::string without_white_space(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size() && kept < limit) {
    const std::size_t start = i;
    if (is_white_space(next_scalar(text, i))) continue;
    out.append(text, start, i - start);
    ++kept;
  }
  return out;
}

// The text, a pause, then Enter; `may_type` answers before each write.
template <typename MayType>
std::expected<void, TerminalError> type_line(TerminalManager& manager, const std::string& id, std::string_view text,
                                             std::chrono::milliseconds pause, MayType may_type) {
  // A refusal here leaves the terminal untouched, while one after the pause leaves the text typed
  // but not submitted. The caller gets the same kind of error for both, so an error does not prove
  // that nothing was typed.
  if (auto ready = may_type(); !ready) return ready;
  if (auto wrote = manager.write_input(id, text); !wrote) return wrote;
  std::this_thread::sleep_for(pause);
  if (auto ready = may_type(); !ready) return ready;
  return manager.write_input(id, "\r");
}

}  // namespace

std::expected<void, TerminalError> send_line(TerminalManager& manager, const std::string& id, std::string_view text,
                                             std::chrono::milliseconds pause) {
  return type_line(manager, id, text, pause, [] { return std::expected<void, TerminalError>(); });
}

std::expected<void, TerminalError> agent_in_foreground(TerminalManager& manager, const std::string& id) {
  auto session = manager.live_session(id);
  if (!session) return std::unexpected(session.error());
  const TerminalInfo info = (*session)->info();
  if (!info.running) return std::unexpected(TerminalError::exited());
  // The pid of a terminal on a host names a process there, not here: only
  // the agent its command named or its hooks reported stands for the foreground.
  if ((*session)->has_remote_link()) {
    if (!info.harness) return std::unexpected(agent_not_in_foreground());
    return {};
  }
  const auto pid = (*session)->pid();
  if (!pid) return std::unexpected(agent_not_in_foreground());
  const auto reader = agents::proc_foreground_reader(*pid);
  if (info.hibernated) {
    // The shell took the terminal back from the stopped job; an empty write
    // has the daemon resume it, and the job takes the terminal within its wait.
    if (auto woken = manager.write_input(id, ""); !woken) return woken;
    const auto deadline = std::chrono::steady_clock::now() + pty_daemon::server::kHandOverWait;
    // Only a shell in the foreground is waited out. Any other answer, or the deadline, ends the
    // loop, and the fresh read after it decides.
    while (reader->read().kind == agents::ForegroundAnswer::Kind::Shell &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(pty_daemon::server::kHandOverPoll);
    }
  }
  const agents::ForegroundAnswer answer = reader->read();
  if (answer.kind != agents::ForegroundAnswer::Kind::CommandLine) return std::unexpected(agent_not_in_foreground());
  const auto running = tarn_core::agents::harness::harness_of_argv(answer.argv);
  // A session that knows its agent accepts that one only; a session that knows none accepts
  // whichever agent is recognised.
  if (!running || (info.harness && *info.harness != *running)) return std::unexpected(agent_not_in_foreground());
  return {};
}

// Not the opposite of `agent_in_foreground`: for an unknown or ended session, or with another
// program in the foreground, both fail.
bool agent_left_for_shell(TerminalManager& manager, const std::string& id) {
  auto session = manager.live_session(id);
  if (!session) return false;
  const TerminalInfo info = (*session)->info();
  // A host's shell cannot be seen from here.
  if (!info.running || info.harness || info.hibernated || (*session)->has_remote_link()) return false;
  const auto pid = (*session)->pid();
  return pid && agents::proc_foreground_reader(*pid)->read().kind == agents::ForegroundAnswer::Kind::Shell;
}

// Made in one place, so a caller can tell this refusal from other errors by comparing with it.
TerminalError agent_not_in_foreground() {
  return TerminalError::text(
      "the text was not sent: the terminal's agent is not running in it now, and a shell or another program holds "
      "the terminal");
}

std::expected<void, TerminalError> send_agent_line(TerminalManager& manager, const std::string& id,
                                                   std::string_view text, std::chrono::milliseconds pause) {
  // Asked again before Enter: an agent that ended during the pause leaves the
  // text on the shell's line, where without Enter it does not run.
  return type_line(manager, id, text, pause, [&] { return agent_in_foreground(manager, id); });
}

void confirm_when_shown(TerminalManager& manager, const std::string& id, const std::string& text, std::size_t count,
                        std::chrono::milliseconds interval, int rounds) {
  // Sleeps before each look, so the default 60 rounds of 500 ms sleep for 30 s at most.
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_for(interval);
    auto screen = terminal_screen_text(manager, id);
    if (!screen) return;
    // `count` lets a caller discount older copies: if the screen held the text once before typing,
    // passing 2 waits for the new one.
    if (screen_shows_text(*screen, text, count)) {
      (void)manager.write_input(id, "\r");
      return;
    }
  }
}

// Sequences are removed, not carried out: text placed by cursor moves comes out in the order of
// its bytes.
std::string screen_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const char32_t c = next_scalar(bytes, i);
    if (c == 0x1B) {
      if (i >= bytes.size()) break;
      const char32_t kind = next_scalar(bytes, i);
      if (kind == '[') {
        // Parameters lie below 0x40, so in ESC [ 3 1 m the loop passes "31" and stops at "m". A
        // sequence without an end swallows the rest of the input.
        while (i < bytes.size()) {
          const char32_t f = next_scalar(bytes, i);
          if (f >= 0x40 && f <= 0x7E) break;
        }
      } else if (kind == ']') {
        while (i < bytes.size()) {
          const char32_t f = next_scalar(bytes, i);
          if (f == 0x07) break;
          // ESC followed by a backslash also ends such a command, so the character after ESC is
          // consumed with it.
          if (f == 0x1B) {
            if (i < bytes.size()) next_scalar(bytes, i);
            break;
          }
        }
      }
      continue;
    }
    if (c == '\t' || c == '\n' || c == '\r') {
      out.append(bytes, start, i - start);
      continue;
    }
    // Tested on decoded characters, so the byte A9 inside "é" (C3 A9) is not mistaken for a
    // control character.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(bytes, start, i - start);
  }
  return out;
}

std::size_t screen_text_count(std::string_view plain, std::string_view text) {
  // Both sides lose their white space, so a text that the terminal wrapped over several rows is
  // still found.
  const std::string needle = without_white_space(text, 200);
  if (needle.empty()) return 0;
  const std::string screen = without_white_space(plain, std::string_view::npos);
  std::size_t found = 0;
  // Searching goes on after the whole match, so copies do not overlap: "aaaa" holds "aa" twice.
  for (std::size_t at = screen.find(needle); at != std::string::npos; at = screen.find(needle, at + needle.size())) {
    ++found;
  }
  return found;
}

bool screen_shows_text(std::string_view plain, std::string_view text, std::size_t count) {
  // Without this a blank text would pass for a `count` of 0, since its own count is 0.
  if (without_white_space(text, 1).empty()) return false;
  return screen_text_count(plain, text) >= count;
}

std::expected<std::string, TerminalError> terminal_screen_text(TerminalManager& manager, const std::string& id) {
  auto snapshot = manager.snapshot(id);
  if (!snapshot) return std::unexpected(snapshot.error());
  return screen_text(snapshot->data);
}

}  // namespace tarn::terminal
