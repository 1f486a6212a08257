/*
 * Pins the JSON line protocol of a browser host in both directions: commands that go to the host,
 * and messages that come back from it. Commands are encoded, compared with exact text, decoded and
 * encoded again, while host messages are decoded from hand-written lines and compared as values. A
 * table of malformed lines must be refused, and the last test covers how a failed call is turned
 * into text. The tests share no state, so their order does not matter.
 */
#include "browser_protocol/host_protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace browser_protocol {
namespace {

namespace json = tarn_core::json;

// Comparing exact text makes member order, number spelling and escaping part of the format.
// Reordering the members of a command fails here even though the JSON would still mean the same.
TEST(HostProtocol, CommandsAreWrittenCompactlyWithTheTypeFirstAndMembersInOrder) {
  struct Case {
    HostCommand command;
    // Holds the expected text without its line end. The checks add the newline that the encoder
    // writes, while the decoder gets the bare text and must accept it that way.
    std::string line;
  };
  const Case cases[] = {
      {host_command::Page{3, page_command::Reload{false}},
       R"({"type":"page","page":3,"command":{"type":"reload","ignoreCache":false}})"},
      {host_command::CreatePage{4294967295u}, R"({"type":"createPage","page":4294967295})"},
      {host_command::FrameDone{3}, R"({"type":"frameDone","slot":3})"},
      {host_command::Shutdown{}, R"({"type":"shutdown"})"},
      {host_command::MemoryLimit{600}, R"({"type":"memoryLimit","mib":600})"},
      {host_command::Page{1, page_command::Resize{800, 600, 1.0f}},
       R"({"type":"page","page":1,"command":{"type":"resize","width":800,"height":600,"scale":1.0}})"},
      {host_command::Page{1, page_command::Resize{8, 6, 1.25f}},
       R"({"type":"page","page":1,"command":{"type":"resize","width":8,"height":6,"scale":1.25}})"},
      {host_command::Page{1, page_command::Resize{8, 6, 0.1f}},
       R"({"type":"page","page":1,"command":{"type":"resize","width":8,"height":6,"scale":0.1}})"},
      {host_command::Page{1, page_command::Resize{8, 6, std::numeric_limits<float>::quiet_NaN()}},
       R"({"type":"page","page":1,"command":{"type":"resize","width":8,"height":6,"scale":null}})"},
      {host_command::Page{2, page_command::MouseClick{-5, 7, MouseButton::Right, true, 2, kShift | kRightButton}},
       R"({"type":"page","page":2,"command":{"type":"mouseClick","x":-5,"y":7,"button":"right","pressed":true,)"
       R"("clicks":2,"modifiers":66}})"},
      {host_command::Page{2, page_command::MouseWheel{1, 2, -100, 100, 0}},
       R"({"type":"page","page":2,"command":{"type":"mouseWheel","x":1,"y":2,"deltaX":-100,"deltaY":100,)"
       R"("modifiers":0}})"},
      {host_command::Page{2, page_command::Key{KeyKind::Down, 8, 22, kControl, 8}},
       R"({"type":"page","page":2,"command":{"type":"key","kind":"down","windowsCode":8,"nativeCode":22,)"
       R"("modifiers":4,"character":8}})"},
      {host_command::Page{2, page_command::Edit{EditCommand::SelectAll}},
       R"({"type":"page","page":2,"command":{"type":"edit","command":"selectAll"}})"},
      {host_command::Page{2, page_command::Text{"a\n\"é\x01"}},
       R"({"type":"page","page":2,"command":{"type":"text","text":"a\n\"é\u0001"}})"},
      {host_command::Page{2, page_command::Cdp{7, "Page.enable", json::Value()}},
       R"({"type":"page","page":2,"command":{"type":"cdp","id":7,"method":"Page.enable","params":null}})"},
      {host_command::Page{2, page_command::MouseMove{0, 0, 0, true}},
       R"({"type":"page","page":2,"command":{"type":"mouseMove","x":0,"y":0,"modifiers":0,"leave":true}})"},
      {host_command::Page{2, page_command::Back{}}, R"({"type":"page","page":2,"command":{"type":"back"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_host_command(c.command), c.line + "\n");
    auto back = decode_host_command(c.line);
    // ASSERT leaves the test here, before an empty result is dereferenced below; rows after a
    // failing one are then not run.
    ASSERT_TRUE(back) << c.line << ": " << back.error();
    // The second trip compares text and not command values, because NaN is unequal to itself. The
    // row with the null scale passes when null is read back as something that is again written as
    // null.
    EXPECT_EQ(encode_host_command(*back), c.line + "\n");
  }
}

TEST(HostProtocol, HostLinesAreReadWhateverTheMemberOrderAndUnknownMembersAreIgnored) {
  auto ready = decode_from_host("{\"type\":\"ready\",\"version\":1}\n");
  ASSERT_TRUE(ready) << ready.error();
  // Only the kind of message is checked, so this says nothing about what becomes of the version
  // member.
  EXPECT_TRUE(std::holds_alternative<from_host::Ready>(*ready));

  // Both type members come after data that depends on them, so a decoder cannot rely on meeting
  // the type first. The leading space and the CRLF ending must be accepted as well.
  auto frame = decode_from_host(
      " {\"page\":9,\"event\":{\"height\":2,\"slot\":3,\"width\":4,\"type\":\"frame\"},\"type\":\"page\"}\r\n");
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame, FromHost(from_host::Page{9, page_event::Frame{3, 4, 2}}));

  // Inside the raw string \n is a JSON escape of two characters, and the expected title holds a
  // real line break. Escaping is what lets such text travel in a message that ends at its newline.
  auto title = decode_from_host(R"({"type":"page","page":1,"event":{"type":"title","title":"two\nlines"}})");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, FromHost(from_host::Page{1, page_event::Title{"two\nlines"}}));

  auto notice = decode_from_host(R"({"type":"page","page":1,"event":{"type":"notice","kind":"fileChooser","text":"x"}})");
  ASSERT_TRUE(notice) << notice.error();
  EXPECT_EQ(*notice, FromHost(from_host::Page{1, page_event::Notice{NoticeKind::FileChooser, "x"}}));

  auto result = decode_from_host(
      R"({"type":"page","page":1,"event":{"type":"cdpResult","id":4294967295,"ok":true,"result":{"a":[1]}}})");
  ASSERT_TRUE(result) << result.error();
  // This reference points into the decoded result, which has to stay alive while it is used.
  const auto& event = std::get<from_host::Page>(*result).event;
  EXPECT_EQ(std::get<page_event::CdpResult>(event).id, 4294967295u);
  EXPECT_EQ(json::write(std::get<page_event::CdpResult>(event).result), R"({"a":[1]})");

  // A result the host passes on as Chromium wrote it reads as any other.
  const std::string passed = R"({"nodes":[{"name":{"value":"null"}},null]})";
  // The third argument is JSON text that goes into the line unquoted: the decoded event must equal
  // one built from the parsed value. The string "null" and the real null beside it check that the
  // two are not confused.
  const std::string line = encode_cdp_result(7, 12, passed);
  EXPECT_TRUE(line.ends_with("}\n")) << line;
  EXPECT_EQ(decode_from_host(line),
            FromHost(from_host::Page{7, page_event::CdpResult{12, true, json::parse(passed).value()}}));

  // The host's own lines round-trip through the same mapping.
  const FromHost loading = from_host::Page{5, page_event::Loading{true, false, true}};
  EXPECT_EQ(encode_from_host(loading),
            R"({"type":"page","page":5,"event":{"type":"loading","loading":true,"canGoBack":false,"canGoForward":true}})"
            "\n");
  EXPECT_EQ(decode_from_host(encode_from_host(loading)), loading);
}

TEST(HostProtocol, LinesThatBreakTheRulesAreRefused) {
  // Most rows change one thing in a line that would otherwise pass. Pages -1 and 4294967296 lie
  // just outside the 32-bit range, "1" is a string where a number is needed, and a repeated page
  // is refused instead of letting one of them win. An ok of 1 is not taken as true, and the byte
  // 0xff never occurs in valid UTF-8.
  const char* refused[] = {
      "",
      "not json",
      R"({"type":"ready"} x)",
      R"({"type":"ready"}{"type":"ready"})",
      R"({"type":"hello"})",
      R"({"page":1})",
      R"({"type":"pageCreated"})",
      R"({"type":"pageCreated","page":-1})",
      R"({"type":"pageCreated","page":4294967296})",
      R"({"type":"pageCreated","page":"1"})",
      R"({"type":"pageCreated","page":1,"page":2})",
      R"({"type":"page","page":1,"event":{"type":"frame","slot":300,"width":1,"height":1}})",
      R"({"type":"page","page":1,"event":{"type":"frame","slot":1,"width":1}})",
      R"({"type":"page","page":1,"event":{"type":"zoom"}})",
      R"({"type":"page","page":1,"event":{"type":"cdpResult","id":1,"ok":true}})",
      R"({"type":"page","page":1,"event":{"type":"cdpResult","id":1,"ok":1,"result":null}})",
      R"({"type":"page","page":1,"event":{"type":"notice","kind":"alarm","text":"x"}})",
      "{\"type\":\"page\",\"page\":1,\"event\":{\"type\":\"title\",\"title\":\"\xff\"}}",
  };
  for (const char* line : refused) {
    EXPECT_FALSE(decode_from_host(line)) << line;
  }
  // A complete frame with a small slot still decodes, so the frame rows above fail because of slot
  // 300 and the missing height, not because of their general shape.
  EXPECT_TRUE(decode_from_host(R"({"type":"page","page":1,"event":{"type":"frame","slot":7,"width":1,"height":1}})"));
}

// The message is used only when it is a string. The number 42, which has no members, and the
// object whose message is 5 both come out as their whole JSON text.
TEST(HostProtocol, ARefusedCallIsReportedByItsMessageOrItsJson) {
  auto object = json::parse(R"({"code":-32000,"message":"No node"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(cdp_failure_text(*object), "No node");
  EXPECT_EQ(cdp_failure_text(json::Value(42)), "42");
  auto other = json::parse(R"({"message":5})");
  ASSERT_TRUE(other);
  EXPECT_EQ(cdp_failure_text(*other), R"({"message":5})");
}

}  // namespace
}  // namespace browser_protocol
