#include "pty_daemon/pty_input.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_env.hpp"

namespace pty_daemon {
namespace {

using namespace std::chrono_literals;

// A real terminal pair whose program side passes bytes through unchanged and
// is read only when the test says so.
struct Terminal {
  int master = -1;
  int program = -1;
  Terminal() {
    termios raw{};
    ::cfmakeraw(&raw);
    EXPECT_EQ(::openpty(&master, &program, nullptr, &raw, nullptr), 0);
  }
  ~Terminal() {
    if (program >= 0) ::close(program);
    if (master >= 0) ::close(master);
  }

  // Reads as the program until `want` bytes came (pumping the input as the
  // terminal's reader thread would) or 10 s passed.
  std::string read_as_program(PtyInput& input, size_t want) {
    std::string got;
    char block[65'536];
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      input.pump();
      pollfd ready{program, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t n = ::read(program, block, sizeof block);
      if (n > 0) got.append(block, static_cast<size_t>(n));
    }
    return got;
  }
};

std::string pattern(size_t size, char first) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

// Input beyond the waiting room is answered "busy" while the program may yet
// read, refused as not read once it has read nothing for the stall limit, and
// what was taken reaches the program whole and in order when it reads.
TEST(PtyInput, InputThatDoesNotFitIsBusyThenRefusedAndTakenInputArrivesInOrder) {
  Terminal terminal;
  PtyInput input(terminal.master, 65'536, 1500ms);
  const std::string first = pattern(4 * 65'536, 'a');
  ASSERT_TRUE(input.offer(first, 0ms));  // nothing waited: all of it fits
  ASSERT_TRUE(input.waiting());

  const std::string more = pattern(65'536, 'A');
  auto busy = input.offer(more, 20ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kInputBusy);

  auto refused = input.write(more);  // waits out the stall limit
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInputNotRead);

  EXPECT_TRUE(terminal.read_as_program(input, first.size()) == first);
  ASSERT_TRUE(input.write(more)) << "room again once the program read";
  EXPECT_TRUE(terminal.read_as_program(input, more.size()) == more) << "only what was taken came before";
}

// A long write goes out in pieces while a slow program reads: all of it, in
// order, though it is many times the waiting room.
TEST(PtyInput, AWriteLongerThanTheWaitingRoomArrivesWhole) {
  Terminal terminal;
  PtyInput input(terminal.master, 65'536, 5000ms);
  const std::string text = pattern(3 * 1024 * 1024, '0');
  std::expected<void, std::string> wrote;
  std::thread writer([&] { wrote = input.write(text); });
  const std::string got = terminal.read_as_program(input, text.size());
  writer.join();
  EXPECT_TRUE(wrote) << wrote.error();
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes arrived in order";
}

// Once the program's side is gone, waiting input is an error at once, not a wait.
TEST(PtyInput, AClosedTerminalFailsTheWriteInsteadOfWaiting) {
  Terminal terminal;
  PtyInput input(terminal.master, 65'536, 60'000ms);
  ASSERT_TRUE(input.offer(pattern(4 * 65'536, 'a'), 0ms));
  ::close(terminal.program);
  terminal.program = -1;
  const auto started = std::chrono::steady_clock::now();
  auto refused = input.write(pattern(65'536, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error(), kInputNotRead);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "it waited for the stall limit";
}

TEST(PtyInput, TheStallLimitIsTenSecondsUnlessTheEnvironmentSetsAPositiveOne) {
  const struct {
    const char* set;
    std::chrono::milliseconds limit;
  } cases[] = {{nullptr, 10'000ms}, {"1500", 1500ms}, {"0", 10'000ms}, {"-5", 10'000ms},
               {"", 10'000ms},      {"2s", 10'000ms}, {"x", 10'000ms}};
  for (const auto& c : cases) {
    test_support::ScopedEnv set("TARN_INPUT_STALL_MS", c.set);
    EXPECT_EQ(input_stall_limit(), c.limit) << (c.set ? c.set : "unset");
  }
}

TEST(PtyInput, PiecesNeverEndInsideACharacter) {
  const struct {
    std::string text;
    size_t limit;
    size_t piece;
  } cases[] = {
      {"abcdef", 4, 4},
      {"abc", 4, 3},
      {"ab\xc3\xa9z", 3, 2},              // é would be cut after its first byte
      {"a\xe2\x82\xac", 3, 1},            // € cut after two of three bytes
      {"a\xf0\x9f\x98\x80" "b", 4, 1},    // an emoji cut after three of four
      {"\xf0\x9f\x98\x80" "b", 4, 4},     // the emoji fits whole
      {"\x80\x80\x80\x80\x80", 2, 2},     // not UTF-8 at all: cut at the limit
  };
  for (const auto& c : cases) EXPECT_EQ(input_piece(c.text, c.limit), c.piece) << c.text;
}

}  // namespace
}  // namespace pty_daemon
