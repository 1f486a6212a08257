#include "pty_daemon/line_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pty_daemon {
namespace {

// The outcome of reading `stream` with `limit`: each line, or "TooLong" where reading stopped.
std::vector<std::string> read_all(const std::string& stream, size_t limit, size_t chunk) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ::close(fds[1]);
  LineReader reader(fds[0], chunk);
  std::vector<std::string> out;
  while (true) {
    auto line = reader.next(limit);
    if (!line) {
      out.push_back("TooLong");
      break;
    }
    if (!*line) break;
    out.push_back(**line);
  }
  ::close(fds[0]);
  return out;
}

TEST(LineReader, TheLimitHoldsExactlyWithOrWithoutTheLineEnd) {
  const std::string at(4, 'a'), over(5, 'b');
  struct Case {
    std::string stream;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {at + "\n", {at}},
      {at + "\r\n", {at}},
      {at, {at}},
      {at + "\r", {at}},
      {over + "\n", {"TooLong"}},
      {over + "\r\n", {"TooLong"}},
      // A cut-off last line one byte over the limit, found by the fuzzer.
      {"x\n" + over, {"x", "TooLong"}},
      {over, {"TooLong"}},
  };
  for (size_t chunk : {1, 3, 64}) {
    for (const Case& c : cases) EXPECT_EQ(read_all(c.stream, 4, chunk), c.lines) << c.stream << " chunk " << chunk;
  }
}

}  // namespace
}  // namespace pty_daemon
