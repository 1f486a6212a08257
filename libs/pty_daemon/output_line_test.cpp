/*
 * Checks that the fast reader for output lines never changes what a line means. The first test
 * sends a table of well-formed, faulty and oddly written lines through both parse_daemon_message
 * and the general JSON reader and compares the outcomes, while also checking which lines the fast
 * reader accepts. The second writes output messages with the daemon's encoder and requires the
 * fast reader to give back the same message, with a special character moved through the positions
 * of its eight-byte steps.
 */
#include "pty_daemon/output_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pty_daemon {
namespace {

namespace json = tarn_core::json;

// The three parts go in as raw JSON text, unescaped, so a case can hold faulty escapes, or a seq
// that is not a number at all. With "x", "7" and "hello" it gives
// {"type":"output","id":"x","seq":7,"data":"hello"}.
std::string output_line(std::string_view id, std::string_view seq, std::string_view data) {
  return std::string(R"({"type":"output","id":")") + std::string(id) + R"(","seq":)" + std::string(seq) +
         R"(,"data":")" + std::string(data) + R"("})";
}

// A line reads the same, value or error text, whether or not the output
// reader takes it; `taken` says whether it must.
struct Case {
  std::string line;
  bool taken;
};

void expect_same_as_general(const Case& c) {
  const auto general = json::from_json_line<Message>(c.line);
  const auto read = parse_daemon_message(c.line);
  // Without this check a fast reader that refused every line would still pass, because the general
  // reader would then supply each answer.
  EXPECT_EQ(read_output_line(c.line).has_value(), c.taken) << c.line;
  // Stops here on a mismatch, since the comparisons below read the value or the error of both
  // results.
  ASSERT_EQ(read.has_value(), general.has_value()) << c.line << " -> " << (general ? "" : general.error());
  if (general) {
    EXPECT_EQ(*read, *general) << c.line;
  } else {
    EXPECT_EQ(read.error(), general.error()) << c.line;
  }
}

TEST(OutputLine, ReadsExactlyWhatTheGeneralReaderReads) {
  // A false case is not always invalid JSON: reordered members or extra spaces are fine for the
  // general reader but differ from the compact form. The seq cases sit at the edge of 32 bits:
  // 4294967295 is taken, 4294967296 is one too many, and 99999999999 is already refused at its
  // eleventh digit.
  std::vector<Case> cases = {
      {output_line("x", "7", "hello"), true},
      {output_line("", "0", ""), true},
      {output_line("0b6d-4f", "4294967295", "max"), true},
      // Every escape the daemon writes, and the ones it never does.
      {output_line("x", "1", R"(\u001b[1m\"q\"\\ \/ \b\f\n\r\t\u0000\u007f)"), true},
      {output_line("a\\\"b", "1", "id with escapes"), true},
      {output_line("x", "1", R"(\u00e9 \u20AC \ud83d\ude00 \uD83D\uDE00 \uFFFD)"), true},
      {output_line("x", "1", "é € 😀 \xEF\xBF\xBD \x7f"), true},
      // Faulty strings: the general reader gives its error.
      {output_line("x", "1", R"(\ud800)"), false},
      {output_line("x", "1", R"(\udc00)"), false},
      {output_line("x", "1", R"(\ud800\u0041)"), false},
      {output_line("x", "1", R"(\ud800\n)"), false},
      {output_line("x", "1", R"(\x41)"), false},
      {output_line("x", "1", R"(\u12)"), false},
      {output_line("x", "1", R"(\u12g4)"), false},
      {output_line("x", "1", R"(\U0041)"), false},
      {output_line("x", "1", "raw\ttab"), false},
      {output_line("x", "1", "raw\x01"), false},
      {output_line("x", "1", "\xff"), false},
      {output_line("x", "1", "cut \xC3"), false},
      {output_line("x", "1", "\xED\xA0\x80"), false},
      {output_line("x", "1", "\xC0\xAF"), false},
      {output_line("x\x1f", "1", "a"), false},
      // Sequence numbers JSON writes otherwise, or that do not fit.
      {output_line("x", "01", "a"), false},
      {output_line("x", "-1", "a"), false},
      {output_line("x", "-0", "a"), false},
      {output_line("x", "1.0", "a"), false},
      {output_line("x", "1e2", "a"), false},
      {output_line("x", "4294967296", "a"), false},
      {output_line("x", "99999999999", "a"), false},
      {output_line("x", "\"1\"", "a"), false},
      {output_line("x", "null", "a"), false},
      // Odd whitespace, order, members and ends.
      {R"( {"type":"output","id":"x","seq":1,"data":"a"})", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a"} )", false},
      {"{\"type\":\"output\",\"id\":\"x\",\"seq\":1,\"data\":\"a\"}\t\r", false},
      {R"({"type": "output","id":"x","seq":1,"data":"a"})", false},
      {R"({"type":"output","id":"x","seq": 1,"data":"a"})", false},
      {R"({"type":"output","id":"x","seq":1 ,"data":"a"})", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a" })", false},
      {R"({"id":"x","type":"output","seq":1,"data":"a"})", false},
      {R"({"type":"output","id":"x","data":"a","seq":1})", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a","more":[1]})", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a","data":"b"})", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a"}{})", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a"}})", false},
      {R"({"type":"output","id":"x","seq":1,"data":null})", false},
      {R"({"type":"output","id":"x","seq":1})", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a)", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a\)", false},
      {R"({"type":"output","id":"x","seq":1,"data":"a\u00)", false},
      {R"({"type":"output","id":"x","seq":)", false},
      {R"({"type":"output","id":"x)", false},
      {R"({"type":"output")", false},
      {R"({"type":"Output","id":"x","seq":1,"data":"a"})", false},
      {R"(["output","x",1,"a"])", false},
      {"", false},
  };
  // Every other kind of message goes to the general reader.
  for (const Message& other : {Message(message::Created{"s", 3}), Message(message::Ok{}),
                               Message(message::Error{"no"}), Message(message::Sessions{{"a"}}),
                               Message(message::Snapshot{"x", "data", 9, 12, 1, 5}),
                               Message(message::Exit{"x", -1}), Message(message::Foreground{"x", std::nullopt}),
                               Message(message::Usage{{{"x", 1, 2}}}), Message(message::Events{{{"claude", "{}"}}}),
                               Message(message::Outside{{{"x", "/tmp", "sh"}}})}) {
    std::string line = encode_message_line(other);
    // Drops the line end the encoder adds; the fast reader wants the closing brace as the very
    // last byte, so leaving it on would get the line refused for the wrong reason.
    line.pop_back();
    cases.push_back({line, false});
  }
  for (const Case& c : cases) expect_same_as_general(c);
}

// Long runs, read eight bytes at a time: a quote, backslash, control or
// non-ASCII character at each place in a word still stops or passes as it should.
TEST(OutputLine, EveryWrittenOutputReadsBackAtEveryOffset) {
  // Chosen around the stop rule: 0x1f is the last control character and a space the first byte
  // past them, while 0x7f and the multi-byte characters must not be mistaken for a stop.
  const std::string specials[] = {"\"", "\\", "\n", "\x1b", "\x7f", "é", "€", "😀", "\x1f", " "};
  for (const std::string& special : specials) {
    // The scan counts its words from the start of the string, so 24 offsets put the special
    // character at each place of the first three words. For a quote at offset 10, the word of
    // bytes 0 to 7 passes, the next one holds the escape's backslash, and the byte loop walks from
    // 8 to 10.
    for (std::size_t offset = 0; offset < 24; ++offset) {
      // The tail grows with the offset. At offset 0 there is none, so the special character is
      // directly followed by the closing quote; later ones make the scan resume after it and run
      // over further whole words.
      const message::Output want{"id-1", 42, std::string(offset, 'x') + special + std::string(offset * 3, 'y')};
      std::string line = encode_message_line(want);
      line.pop_back();
      const auto read = read_output_line(line);
      ASSERT_TRUE(read) << line;
      EXPECT_EQ(*read, want) << line;
    }
  }
}

}  // namespace
}  // namespace pty_daemon
