// Terminal output through the replay-state parser: the state depends only on
// the bytes, not on how they were cut into blocks, and what it renders brings
// a fresh parser to the same state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "pty_daemon/replay_state.hpp"

using tarn_fuzz::check;

namespace {

bool same_state(const pty_daemon::ReplayState& a, const pty_daemon::ReplayState& b) {
  return a.modes() == b.modes() && a.attributes() == b.attributes() && a.hyperlink() == b.hyperlink() &&
         a.cursor_style() == b.cursor_style() && a.parser_state() == b.parser_state() && a.render() == b.render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  pty_daemon::ReplayState whole;
  whole.feed(bytes);

  pty_daemon::ReplayState pieces;
  for (std::size_t at = 0; at < bytes.size(); at += step) pieces.feed(bytes.substr(at, step));
  check(same_state(whole, pieces), "the state does not depend on how the output was cut");

  if (whole.parser_state() == pty_daemon::ParserState::Ground) {
    pty_daemon::ReplayState fresh;
    fresh.feed(whole.render());
    check(fresh.render() == whole.render(), "the rendered state reproduces itself");
  }
  return 0;
}
