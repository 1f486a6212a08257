/*
 * Feeds byte blocks to `push_bytes` one at a time, compares the text each push returns, and
 * finally looks at the bytes left in `pending`.
 */
#include "pty_daemon/utf8_stream_decoder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pty_daemon {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> pushes;
  std::vector<std::string> outputs;
};

TEST(Utf8StreamDecoder, DecodesEachPushAsFarAsPossible) {
  // ED takes at most 9F as its second byte, so ED A0 80 fails after one byte, and A0 and 80 then
  // fail alone: three U+FFFD. E2 82 followed by x is a single two-byte fault, hence one.
  const Case cases[] = {
      {"split euro sign", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}},
      {"lone invalid byte", {"\xFF"}, {"\xEF\xBF\xBD"}},
      {"maximal subparts", {"\xE2\x28\xA1"}, {"\xEF\xBF\xBD(\xEF\xBF\xBD"}},
      {"four-byte split three ways", {"a\xF0\x9F", "\x98", "\x80z"}, {"a", "", "\xF0\x9F\x98\x80z"}},
      {"truncated lead then ascii", {"\xE2\x82", "x"}, {"", "\xEF\xBF\xBDx"}},
      {"surrogate is invalid", {"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"overlong is invalid", {"\xC0\xAF"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"long ascii run", {std::string(100, 'x')}, {std::string(100, 'x')}},
  };
  for (const Case& c : cases) {
    // Must outlive the inner loop: a split sequence completes only from the bytes an earlier push
    // left pending.
    Utf8StreamDecoder decoder;
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      EXPECT_EQ(utf8_stream_decoder::push_bytes(decoder, c.pushes[i]), c.outputs[i]) << c.name << " push " << i;
    }
  }
}

TEST(Utf8StreamDecoder, KeepsOnlyTheIncompleteTail) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(utf8_stream_decoder::push_bytes(decoder, "ok\xF0\x9F\x98"), "ok");
  EXPECT_EQ(decoder.pending, "\xF0\x9F\x98");
}

}  // namespace
}  // namespace pty_daemon
