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

bool leaves_alternate_screen(std::string_view snapshot) {
  pty_daemon::ReplayState state;
  state.feed(snapshot);
  for (const std::uint16_t mode : {47, 1047, 1049}) {
    if (auto found = state.modes().find(mode); found != state.modes().end() && found->second) return true;
  }
  return false;
}

}  // namespace

std::string dropped_output_line(std::optional<std::uint64_t> bytes) {
  // Short enough for a narrow terminal; the pane's notice says the rest.
  const std::string what =
      bytes ? fmt::format("{} bytes of older output were dropped", grouped(*bytes)) : "Older output was dropped";
  return fmt::format("\r\n[{}]\r\n", what);
}

std::optional<std::uint64_t> missed_bytes(std::optional<std::uint64_t> taken_to,
                                          std::optional<std::uint64_t> kept_from) {
  if (!taken_to || !kept_from) return std::nullopt;
  return *kept_from > *taken_to ? *kept_from - *taken_to : 0;
}

std::string reset_to_snapshot(std::string_view snapshot, std::optional<std::uint64_t> dropped) {
  std::string out(kFullReset);
  if (dropped == std::uint64_t{0}) return out.append(snapshot);
  const std::string line = dropped_output_line(dropped);
  if (leaves_alternate_screen(snapshot)) return out.append(line).append(snapshot);
  return out.append(snapshot).append(line);
}

}  // namespace tarn::terminal
