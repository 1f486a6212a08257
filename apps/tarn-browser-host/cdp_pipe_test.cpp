/*
 * Checks the reply peek on single texts, then a whole CdpPipe over two real pipes with the test
 * playing the browser. Calls go out through the pipe, answers are written by hand with their NUL,
 * and read_ready runs the handlers at once.
 */
#include "cdp_pipe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace tarn_browser_host {
namespace {

namespace json = tarn_core::json;

TEST(CdpPipe, TheNumberResultAndSessionOfAReplyAreFoundWithoutReadingIt) {
  struct Case {
    std::string text;
    std::string found;  // "id result session", empty for none
  };
  // The two largest numbers mark the edge: 18446744073709551615 still fits 64 bits, one more does
  // not. In A-B the walk back stops at the dash, so no session marker is found before the B.
  const Case cases[] = {
      {R"({"id":8,"result":{"nodes":[{"a":"}"}]},"sessionId":"B9EA7A35"})", R"(8 {"nodes":[{"a":"}"}]} B9EA7A35)"},
      {R"({"id":18446744073709551615,"result":{},"sessionId":"AB"})", "18446744073709551615 {} AB"},
      // A session id inside the result is not the reply's own.
      {R"({"id":3,"result":{"v":"\",\"sessionId\":\"AB"}})", ""},
      {R"({"id":3,"result":{"sessionId":"AB"}})", ""},
      // Refusals, the browser's own replies and other shapes are read in full.
      {R"({"id":12,"error":{"code":-32601,"message":"x"},"sessionId":"AB"})", ""},
      {R"({"id":11,"result":{"targetInfos":[]}})", ""},
      {R"({"id":,"result":{},"sessionId":"AB"})", ""},
      {R"({"id":18446744073709551616,"result":{},"sessionId":"AB"})", ""},
      {R"({"method":"Network.x","params":{},"sessionId":"AB"})", ""},
      {R"({"id":4,"result":{},"sessionId":"A-B"})", ""},
  };
  for (const auto& c : cases) {
    const auto head = peek_session_reply(c.text);
    EXPECT_EQ(head ? std::to_string(head->id) + " " + std::string(head->result) + " " + std::string(head->session) : "",
              c.found)
        << c.text;
  }
}

struct Pipes {
  Pipes() {
    int commands[2], replies[2];
    EXPECT_EQ(::pipe(commands), 0);
    EXPECT_EQ(::pipe(replies), 0);
    // CdpPipe gets the write end of the commands and the read end of the replies; the test keeps
    // the opposite ends.
    pipe.emplace(tarn_core::UniqueFd(commands[1]), tarn_core::UniqueFd(replies[0]));
    browser_reads = tarn_core::UniqueFd(commands[0]);
    browser_writes = tarn_core::UniqueFd(replies[1]);
  }
  void answer(const std::string& text) {
    const std::string message = text + '\0';
    ASSERT_EQ(::write(browser_writes.get(), message.data(), message.size()), ssize_t(message.size()));
    // One read is enough because the answers here are far shorter than its 64 KiB chunk.
    ASSERT_TRUE(pipe->read_ready([](CdpEvent) {}));
  }
  std::optional<CdpPipe> pipe;
  // Never read, but it must stay open: with no reader left, writing a call would fail.
  tarn_core::UniqueFd browser_reads;
  tarn_core::UniqueFd browser_writes;
};

// A call made unread gets Chromium's own text of a success; a refusal, and
// every ordinary call, are read.
TEST(CdpPipe, AnUnreadCallGetsItsResultAsWrittenAndOtherAnswersAreRead) {
  Pipes p;
  std::vector<CdpReply> got;
  auto keep = [&](CdpReply reply) { got.push_back(std::move(reply)); };
  // Numbers start at 1 in each new pipe, and the answers below rely on this order.
  p.pipe->call_unread("AB", "Accessibility.getFullAXTree", {}, keep);  // id 1
  p.pipe->call_unread("AB", "Nope.nope", {}, keep);                     // id 2
  p.pipe->call("AB", "Runtime.evaluate", json::Object{{"expression", "1"}}, keep);  // id 3
  // The odd space inside the array must come back byte for byte.
  p.answer(R"({"id":1,"result":{"nodes":[ ]},"sessionId":"AB"})");
  // The error layout fails the peek and is parsed, yet it still lowers the count of unread calls
  // to zero, so the third reply goes straight to the parse.
  p.answer(R"({"id":2,"error":{"code":-32601,"message":"'Nope.nope' wasn't found"},"sessionId":"AB"})");
  p.answer(R"({"id":3,"result":{"result":{"type":"number","value":1}},"sessionId":"AB"})");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_TRUE(got[0].result.is_null());
  EXPECT_EQ(got[0].unread, R"({"nodes":[ ]})");
  EXPECT_FALSE(got[1].ok);
  EXPECT_TRUE(got[1].unread.empty());
  EXPECT_EQ(json::write(got[1].result), R"({"code":-32601,"message":"'Nope.nope' wasn't found"})");
  EXPECT_TRUE(got[2].ok);
  EXPECT_TRUE(got[2].unread.empty());
  EXPECT_EQ(json::write(got[2].result), R"({"result":{"type":"number","value":1}})");
}

}  // namespace
}  // namespace tarn_browser_host
