#include "pty_daemon/replay_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pty_daemon {
namespace {

struct ReplayCase {
  const char* name;
  std::vector<std::string> feeds;
  std::string rendering;
};

TEST(ReplayState, RendersWhatTheFedOutputLeftOn) {
  const ReplayCase cases[] = {
      {"sequence split across chunks", {"\x1b[3", "1m"}, "\x1b[0;31m"},
      {"alternate screen set then reset", {"\x1b[?1049h", "\x1b[?1049l"}, ""},
      {"cursor hidden", {"\x1b[?25l"}, "\x1b[?25l"},
      {"cursor shown", {"\x1b[?25h"}, "\x1b[?25h"},
      {"two modes at once", {"\x1b[?1;2004h"}, "\x1b[?1h\x1b[?2004h"},
      {"skipped modes", {"\x1b[?1048h\x1b[?3h\x1b[?2026h"}, ""},
      {"empty field resets", {"\x1b[1;m"}, ""},
      {"private marker fails the check", {"\x1b[>4;1m"}, ""},
      {"underline off by sub-parameter", {"\x1b[4m\x1b[4:0m"}, ""},
      {"curly underline kept", {"\x1b[4:3m"}, "\x1b[0;4:3m"},
      {"256 colour and bold", {"\x1b[38;5;196;1m"}, "\x1b[0;1;38;5;196m"},
      {"true colour background", {"\x1b[48;2;10;20;30m"}, "\x1b[0;48;2;10;20;30m"},
      {"38 without colour form", {"\x1b[38;7m"}, "\x1b[0;7m"},
      // Kept, a bare or cut-short colour took the next attribute's numbers when rendered.
      {"48 before a 2", {"\x1b[48;1m\x1b[2m"}, "\x1b[0;1;2m"},
      {"true colour cut short", {"\x1b[1;38;2;10m"}, "\x1b[0;1m"},
      {"hyperlink opened and closed", {"\x1b]8;id=1;http://x\x07", "text\x1b]8;;\x07"}, ""},
      {"hyperlink left open", {"\x1b]8;;http://x\x1b\\"}, "\x1b]8;;http://x\x1b\\"},
      {"title leaves no trace", {"\x1b]0;title\x07"}, ""},
      {"oversized osc ignored", {"\x1b]8;;" + std::string(5000, 'a') + "\x07"}, ""},
      {"cursor style", {"\x1b[2 q"}, "\x1b[2 q"},
      {"cursor style out of range", {"\x1b[300 q"}, ""},
      {"cursor style default", {"\x1b[ q"}, "\x1b[0 q"},
      {"dcs content ignored", {"\x1bP?1049h\x07still\x1b\\"}, ""},
      {"cancel drops the sequence", {"\x1b[1\x18m"}, ""},
      {"full reset", {"\x1b[?1049h\x1b[1m\x1b" "c"}, ""},
      {"example order",
       {"\x1b[?1049h\x1b[?2004h\x1b[?25l\x1b]8;;http://a\x07\x1b[1;31m"},
       "\x1b[?1049h\x1b[?25l\x1b[?2004h\x1b]8;;http://a\x1b\\\x1b[0;1;31m"},
  };
  for (const ReplayCase& c : cases) {
    ReplayState state;
    for (const auto& feed : c.feeds) state.feed(feed);
    EXPECT_EQ(state.render(), c.rendering) << c.name;
  }
}

TEST(ReplayState, ReportsAnOpenSequenceUntilItEnds) {
  ReplayState state;
  state.feed("\x1b[3");
  EXPECT_EQ(state.parser_state(), ParserState::Csi);
  state.feed("1m");
  EXPECT_EQ(state.parser_state(), ParserState::Ground);
  state.feed("\x1b]8;;u");
  EXPECT_EQ(state.parser_state(), ParserState::OscString);
  state.feed("\x1b");
  EXPECT_EQ(state.parser_state(), ParserState::StringTerminator);
}

}  // namespace
}  // namespace pty_daemon
