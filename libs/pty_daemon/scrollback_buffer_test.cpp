#include "pty_daemon/scrollback_buffer.hpp"

#include <gtest/gtest.h>

namespace pty_daemon {
namespace {

TEST(ScrollbackBuffer, EvictsIntoTheReplayState) {
  ScrollbackBuffer buffer;
  buffer.limit = 10;
  replay_state::apply_output(buffer, "\x1b[31mA");  // 6 bytes
  replay_state::apply_output(buffer, "bcdefg");
  ASSERT_EQ(buffer.chunks.size(), 1u);
  EXPECT_EQ(buffer.total, 6u);
  EXPECT_EQ(replay_state::replay_bytes(buffer), "\x1b[0;31mbcdefg");
}

TEST(ScrollbackBuffer, KeepsOneChunkLargerThanTheLimit) {
  ScrollbackBuffer buffer;
  buffer.limit = 4;
  replay_state::apply_output(buffer, "ab");
  replay_state::apply_output(buffer, "0123456789");
  ASSERT_EQ(buffer.chunks.size(), 1u);
  EXPECT_EQ(scrollback_buffer::snapshot(buffer), "0123456789");
}

TEST(ScrollbackBuffer, ReplaySkipsTheTailOfACutSequenceAndCanLeaveTheNewerChunksOut) {
  ScrollbackBuffer buffer;
  buffer.limit = 8;
  replay_state::apply_output(buffer, "xx\x1b[1;3");  // evicted mid-sequence
  replay_state::apply_output(buffer, "2mhello");
  replay_state::apply_output(buffer, "!");
  EXPECT_EQ(replay_state::replay_bytes(buffer), "\x1b[0;1;32mhello!");
  EXPECT_EQ(replay_state::replay_bytes(buffer, 1), "\x1b[0;1;32mhello");
  EXPECT_EQ(replay_state::replay_bytes(buffer, 0), "");  // the cut sequence is no state yet
  EXPECT_EQ(replay_state::replay_bytes(buffer, 5), replay_state::replay_bytes(buffer));
  EXPECT_EQ(scrollback_buffer::text_from(buffer, 0, 1, 1), "mhello");
}

TEST(ScrollbackBuffer, ReplayOfASequenceThatNeverEndsIsThePrefixAlone) {
  ScrollbackBuffer buffer;
  buffer.limit = 4;
  replay_state::apply_output(buffer, "\x1b[1m\x1b]0;");
  replay_state::apply_output(buffer, "long title");
  EXPECT_EQ(replay_state::replay_bytes(buffer), "\x1b[0;1m");
}

TEST(ScrollbackBuffer, EmptyBufferReplaysNothing) {
  ScrollbackBuffer buffer;
  EXPECT_EQ(replay_state::replay_bytes(buffer), "");
  replay_state::apply_output(buffer, "one");
  replay_state::apply_output(buffer, "two");
  EXPECT_EQ(scrollback_buffer::text_from(buffer, 0, 1), "netwo");
}

}  // namespace
}  // namespace pty_daemon
