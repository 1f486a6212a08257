#include "terminal/screen_reset.hpp"

#include <fmt/format.h>

#include "pty_daemon/replay_state.hpp"

namespace tarn::terminal {
namespace {

constexpr std::string_view kFullReset = "\x1b" "c";

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Where the dropped line goes into a snapshot, read once through.
struct Placing {
  bool alternate_screen = false;  // the snapshot leaves a full-screen program's screen on
  std::size_t last_line = 0;      // where its last line starts, outside any control sequence
};

bool on_alternate_screen(const pty_daemon::ReplayState& state) {
  for (const std::uint16_t mode : {47, 1047, 1049}) {
    if (auto on = state.modes().find(mode); on != state.modes().end() && on->second) return true;
  }
  return false;
}

Placing placing(std::string_view snapshot) {
  Placing found;
  pty_daemon::ReplayState state;
  std::size_t from = 0;
  for (std::size_t end = snapshot.find('\n'); end != std::string_view::npos; end = snapshot.find('\n', from)) {
    state.feed(snapshot.substr(from, end + 1 - from));
    from = end + 1;
    if (state.parser_state() == pty_daemon::ParserState::Ground) found.last_line = from;
  }
  state.feed(snapshot.substr(from));
  found.alternate_screen = on_alternate_screen(state);
  return found;
}

}  // namespace

std::string dropped_output_line(std::optional<std::uint64_t> bytes) {
  // Short enough for a narrow terminal; the pane's notice says the rest.
  const std::string what =
      bytes ? fmt::format("{} bytes of older output were dropped", grouped(*bytes)) : "Older output was dropped";
  return fmt::format("\r[{}]\r\n", what);
}

std::optional<std::uint64_t> missed_bytes(std::optional<std::uint64_t> taken_to,
                                          std::optional<std::uint64_t> kept_from) {
  if (!taken_to || !kept_from) return std::nullopt;
  return *kept_from > *taken_to ? *kept_from - *taken_to : 0;
}

std::uint64_t main_screen_lines(std::string_view snapshot) {
  pty_daemon::ReplayState state;
  std::uint64_t lines = 0;
  std::size_t from = 0;
  for (std::size_t end = snapshot.find('\n'); end != std::string_view::npos; end = snapshot.find('\n', from)) {
    state.feed(snapshot.substr(from, end + 1 - from));
    from = end + 1;
    if (state.parser_state() == pty_daemon::ParserState::Ground && !on_alternate_screen(state)) ++lines;
  }
  return lines;
}

std::optional<std::uint64_t> missed_within_reach(std::optional<std::uint64_t> missed, std::string_view snapshot,
                                                 std::uint64_t reach) {
  if (missed == std::uint64_t{0} || main_screen_lines(snapshot) < reach) return missed;
  return 0;
}

std::string reset_to_snapshot(std::string_view snapshot, std::optional<std::uint64_t> dropped) {
  std::string out(kFullReset);
  if (dropped == std::uint64_t{0}) return out.append(snapshot);
  const std::string line = dropped_output_line(dropped);
  const Placing at = placing(snapshot);
  // Above the line the program is on, the cursor stays where the program left
  // it: a shell redrawing its prompt, and the output that follows, never
  // reach the line nor cut one in two.
  const std::size_t split = at.alternate_screen ? 0 : at.last_line;
  return out.append(snapshot.substr(0, split)).append(line).append(snapshot.substr(split));
}

}  // namespace tarn::terminal
