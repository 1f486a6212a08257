#pragma once
// Byte-limited terminal output, chunk by chunk; what falls out of the front is
// fed into a ReplayState so a later viewer still gets the modes it left on.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "pty_daemon/replay_state.hpp"

namespace pty_daemon {

/// The limit of a daemon session's scrollback.
inline constexpr size_t kScrollbackLimit = 1'048'576;

struct ScrollbackBuffer {
  std::deque<std::string> chunks;  // oldest first
  size_t total = 0;                // sum of the chunks' byte lengths
  size_t limit = kScrollbackLimit;
  ReplayState replay;              // the effect of everything evicted so far
  uint64_t evicted = 0;            // bytes evicted so far: where the kept text starts in the output
};

namespace replay_state {

/// Appends `chunk` and evicts from the front while over the limit; the newest
/// chunk always stays, even when it alone is larger than the limit.
void apply_output(ScrollbackBuffer& buffer, std::string chunk);

/// The restoring sequences of the evicted text, then the kept text from the
/// first byte outside any escape sequence cut by the eviction.
std::string replay_bytes(const ScrollbackBuffer& buffer);

/// As replay_bytes, for the oldest `count` kept chunks alone (at most all).
std::string replay_bytes(const ScrollbackBuffer& buffer, size_t count);

}  // namespace replay_state

namespace scrollback_buffer {

/// Chunk `index` from byte `offset` (a character boundary) and the later
/// chunks before chunk `end` (at most all).
std::string text_from(const ScrollbackBuffer& buffer, size_t index, size_t offset, size_t end = SIZE_MAX);

/// All kept chunks concatenated, without any replay prefix.
std::string snapshot(const ScrollbackBuffer& buffer);

}  // namespace scrollback_buffer
}  // namespace pty_daemon
