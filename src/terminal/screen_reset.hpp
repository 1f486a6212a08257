#pragma once
// What a terminal's screen is sent when output it missed is no longer kept
// where it runs: a full reset, the kept copy of the screen, and one line that
// says how much older output was dropped, so nothing is lost without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::terminal {

/// "[1,234,567 bytes of older output were dropped]", or "[Older output was
/// dropped]" when the count is unknown; from the start of a line to the next.
std::string dropped_output_line(std::optional<std::uint64_t> bytes);

/// The output between `taken_to` (where what a client took in ends) and
/// `kept_from` (where the kept copy starts), both counted in bytes from the
/// session's start: 0 when the copy reaches back that far, none when either
/// is not known.
std::optional<std::uint64_t> missed_bytes(std::optional<std::uint64_t> taken_to,
                                          std::optional<std::uint64_t> kept_from);

/// The rows of history that `snapshot` at least leaves on a screen it is
/// drawn on: its line ends on the main screen (not a full-screen program's).
std::uint64_t main_screen_lines(std::string_view snapshot);

/// `missed` (from `missed_bytes`), or 0 when the snapshot alone holds at least
/// `reach` rows, the most the view keeps (scrollback and screen): the missed
/// output would have scrolled out of the person's reach all the same.
std::optional<std::uint64_t> missed_within_reach(std::optional<std::uint64_t> missed, std::string_view snapshot,
                                                 std::uint64_t reach);

/// A full reset, then `snapshot` with the dropped line on a line of its own
/// above the one the snapshot ends on, which the snapshot then writes anew:
/// the cursor is left where the program put it. Before the whole snapshot
/// when that leaves a full-screen program's alternate screen on (the line
/// then waits on the main screen). No line when `dropped` is 0.
std::string reset_to_snapshot(std::string_view snapshot, std::optional<std::uint64_t> dropped);

}  // namespace tarn::terminal
