#pragma once
// Typing into terminals that no person drives: a line followed by Enter, the
// same only while the session's agent holds the terminal, an Enter sent once a
// text shows on screen, and the screen read as plain text. Also whether the
// agent has left the terminal to its shell.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "terminal/terminal_manager.hpp"

namespace tarn::terminal {

/// The size of a terminal that the orchestration or a bot opens.
inline constexpr std::uint16_t kProgrammaticCols = 120;
inline constexpr std::uint16_t kProgrammaticRows = 32;

/// The pause between a text and the Enter that submits it.
inline constexpr std::chrono::milliseconds kSubmitPause{150};

/// Writes `text`, waits `pause`, then writes one carriage return; the first
/// failure (an unknown or ended session, a write error) is returned.
std::expected<void, TerminalError> send_line(TerminalManager& manager, const std::string& id, std::string_view text,
                                             std::chrono::milliseconds pause = kSubmitPause);

/// Nothing while the session's agent program holds its terminal now, read
/// from /proc at the call: the foreground process group's leader runs an agent
/// (the session's own when it knows one), not the shell nor another program.
/// Otherwise NotFound, Exited, or the sentence of `agent_not_in_foreground`.
/// A hibernated session is woken first, as the typing that follows would wake
/// it: until then its shell may hold the terminal in place of the stopped agent.
/// A terminal on an SSH host holds its agent while the agent its hooks
/// reported (or its command named) is still known.
std::expected<void, TerminalError> agent_in_foreground(TerminalManager& manager, const std::string& id);

/// The refusal of text meant for an agent whose terminal shows a shell or another program.
TerminalError agent_not_in_foreground();

/// True when the session's agent program has left a terminal whose shell runs
/// on: the session runs, knows no agent now, is not hibernated (its shell then
/// holds the terminal for the stopped agent) and its shell holds the terminal.
/// Never for a terminal on an SSH host, whose shell is not seen from here.
bool agent_left_for_shell(TerminalManager& manager, const std::string& id);

/// `send_line` for text meant for the session's agent: the text goes only
/// while `agent_in_foreground` holds, and the Enter only while it still holds
/// after the pause, so a shell left by an ended agent never runs the text.
std::expected<void, TerminalError> send_agent_line(TerminalManager& manager, const std::string& id,
                                                   std::string_view text,
                                                   std::chrono::milliseconds pause = kSubmitPause);

/// Polls the screen `rounds` times, `interval` apart, and presses Enter once
/// it shows `text` at least `count` times; stops quietly when the terminal
/// goes or the text never shows. Blocks: run it on a thread of its own.
void confirm_when_shown(TerminalManager& manager, const std::string& id, const std::string& text, std::size_t count,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(500), int rounds = 60);

/// Terminal bytes as plain text: tab, LF and CR kept; control sequences,
/// operating-system commands and other control characters dropped.
std::string screen_text(std::string_view bytes);

/// Whether the screen, white space removed, holds the first 200 characters of
/// `text` (white space removed) at least `count` times; false for a blank text.
bool screen_shows_text(std::string_view plain, std::string_view text, std::size_t count);

/// How many times the screen already holds `text`, as `screen_shows_text` counts.
std::size_t screen_text_count(std::string_view plain, std::string_view text);

/// The session's current screen as plain text.
std::expected<std::string, TerminalError> terminal_screen_text(TerminalManager& manager, const std::string& id);

}  // namespace tarn::terminal
