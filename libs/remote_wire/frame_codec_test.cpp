/*
 * Checks the frame codec against stored fixtures, hand-written byte strings and real pipes.
 * Fixture tests compare decoding and encoding with files on disk, while the others drive
 * read_frame through memory, descriptor and buffered sources to cover size limits, cut streams,
 * nesting depth and the greeting. The helpers build expected bytes without encode_frame's own
 * prefix code, so a mistake in the prefix cannot cancel itself out.
 */
#include "remote_wire/frame_codec.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "remote_wire/buffered_source.hpp"
#include "remote_wire/wire_fixtures_for_tests.hpp"

namespace remote_wire {
namespace {

// Shifts the bytes out by hand, highest first: 76 becomes 00 00 00 4c.
std::string prefix(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 8 & 0xff),
                     static_cast<char>(n & 0xff)};
}

std::string framed(const std::string& text) { return prefix(static_cast<std::uint32_t>(text.size())) + text; }

// A terminalWrite frame whose JSON text is exactly `length` bytes long.
Frame frame_of_length(std::size_t length) {
  // A frame with empty data measures the fixed JSON around it, less the 4 prefix bytes. Since 'x'
  // needs no escaping, each one then adds exactly one byte. The wanted length must be at least
  // that fixed part, or the subtraction wraps.
  Frame frame{1, 1, 0, Message{message::TerminalWrite{""}}};
  const std::size_t empty = encode_frame(frame)->size() - 4;
  frame.body = Message{message::TerminalWrite{std::string(length - empty, 'x')}};
  return frame;
}

TEST(FrameCodec, FixtureFramesReadAndWriteBackByteForByte) {
  const auto frames = fixtures::all("frames");
  // The loop proves nothing over an empty list, so a lower bound on the count comes first.
  ASSERT_GE(frames.size(), 40u);
  for (const auto& f : frames) {
    auto frame = decode_frame_text(f.text);
    ASSERT_TRUE(frame) << f.name << ": " << link_error_text(frame.error());
    auto bytes = encode_frame(*frame);
    ASSERT_TRUE(bytes) << f.name;
    EXPECT_EQ(*bytes, framed(f.text)) << f.name;
  }
}

TEST(FrameCodec, ReadableFixturesWriteBackInTheOneWrittenForm) {
  const auto inputs = fixtures::all("readable", ".in.json");
  ASSERT_FALSE(inputs.empty());
  for (const auto& in : inputs) {
    auto frame = decode_frame_text(in.text);
    ASSERT_TRUE(frame) << in.name << ": " << link_error_text(frame.error());
    const std::string want = fixtures::read_text(fixtures::folder("readable") / (in.name + ".out.json"));
    // Only the text is compared, so the 4 prefix bytes are cut off.
    EXPECT_EQ(encode_frame(*frame)->substr(4), want) << in.name;
  }
}

TEST(FrameCodec, RefusedFixturesFailAsJsonWithTheirReason) {
  const auto refused = fixtures::all("refused");
  ASSERT_FALSE(refused.empty());
  for (const auto& f : refused) {
    const std::string reason = fixtures::read_text(fixtures::folder("refused") / (f.name + ".error.txt"));
    // An empty reason would be found in any text, and the search below would then pass for every
    // error.
    ASSERT_FALSE(reason.empty()) << f.name << " has no .error.txt";
    auto frame = decode_frame_text(f.text);
    ASSERT_FALSE(frame) << f.name << " was read";
    EXPECT_EQ(frame.error().kind, LinkError::Kind::Json) << f.name;
    const std::string text = link_error_text(frame.error());
    EXPECT_TRUE(text.starts_with("remote frame: ")) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << f.name << ": " << text;
  }
}

TEST(FrameCodec, TheSpecimenFrameHasItsPrefix) {
  auto bytes = encode_frame(Frame{3, 17, 9, Message{Outcome{OkValue{}}}});
  ASSERT_TRUE(bytes);
  // The explicit length is needed because the literal starts with a zero byte, where a plain C
  // string would end. 0x4c is 76, the byte count of the text below.
  EXPECT_EQ(bytes->substr(0, 4), std::string("\0\0\0\x4c", 4));
  EXPECT_EQ(bytes->substr(4), R"({"channel":3,"seq":17,"ack":9,"body":{"type":"response","data":{"Ok":null}}})");
}

TEST(FrameCodec, TheSizeLimitHoldsBothWaysAtExactly32MiB) {
  auto largest = encode_frame(frame_of_length(kMaxFrameLen));
  ASSERT_TRUE(largest);
  // The limit covers the text alone, so the whole buffer may be 4 bytes longer than it.
  EXPECT_EQ(largest->size(), kMaxFrameLen + 4u);
  MemorySource source(*largest);
  auto back = read_frame(source);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, frame_of_length(kMaxFrameLen));

  // One more 'x' makes the text 33554433 bytes, the smallest size that is refused.
  auto over = encode_frame(frame_of_length(kMaxFrameLen + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(link_error_text(over.error()), "remote frame exceeds its size limit");
}

TEST(FrameCodec, ABadLengthIsRefusedBeforeAnythingElseIsRead) {
  struct Case {
    std::string bytes;
    bool too_large;
  };
  // The second prefix is one above the limit, and the third is 4294967295 when read unsigned. The
  // kind of error shows how far reading went: FrameTooLarge comes from the prefix alone, Stream
  // from the missing text.
  const Case cases[] = {
      {std::string("\0\0\0\0", 4), true},
      {std::string("\x02\0\0\x01", 4) + "{", true},
      {std::string("\xff\xff\xff\xff", 4), true},
      // 02 00 00 00 is exactly the limit: the length passes and the stream then ends early.
      {std::string("\x02\0\0\0", 4) + "{}", false},
  };
  for (const auto& c : cases) {
    MemorySource source(c.bytes);
    auto frame = read_frame(source);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, c.too_large ? LinkError::Kind::FrameTooLarge : LinkError::Kind::Stream);
  }
}

TEST(FrameCodec, OnlyAnEndBetweenFramesIsAnEnd) {
  const std::string one = *encode_frame(Frame{0, 1, 0, Message{message::Ping{}}});
  // Two frames and a clean end, handed over a byte at a time.
  MemorySource whole(one + one, 1);
  for (int i = 0; i < 2; ++i) {
    auto frame = read_frame(whole);
    ASSERT_TRUE(frame && *frame) << i;
  }
  // No bytes are left before a new prefix, so the result is a success holding no frame rather than
  // an error.
  auto end = read_frame(whole);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());

  // Cuts of 1 to 3 bytes end inside the prefix, 4 ends right after it with no text at all, and the
  // last one lacks only the closing brace.
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, one.size() - 1}) {
    MemorySource source(one.substr(0, cut));
    auto frame = read_frame(source);
    ASSERT_FALSE(frame) << cut;
    EXPECT_EQ(frame.error().kind, LinkError::Kind::Stream) << cut;
    EXPECT_TRUE(link_error_text(frame.error()).starts_with("remote stream: ")) << cut;
  }
}

TEST(FrameCodec, WhiteSpaceMaySurroundTheTextAndNothingElse) {
  const std::string text = R"({"channel":0,"seq":1,"ack":0,"body":{"type":"ping"}})";
  // The prefix counts the surrounding white space too, so these bytes reach the JSON reader as
  // part of the text.
  for (const std::string& around : {text + "\n", " \t" + text + "\r\n  "}) {
    MemorySource source(framed(around));
    auto frame = read_frame(source);
    EXPECT_TRUE(frame && *frame) << around;
  }
  MemorySource source(framed(text + "x"));
  auto frame = read_frame(source);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, LinkError::Kind::Json);
}

TEST(FrameCodec, NestingDeeperThan128IsRefused) {
  // Puts `depth` arrays inside one another as the reply's result, which lies below three objects.
  auto nested = [](int depth) {
    return R"({"channel":1,"seq":1,"ack":0,"body":{"type":"agentToolReply","data":{"id":)"
           R"("0b9d7c52-1e4f-4a3b-9c8d-7e6f5a4b3c2d","result":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}}}";
  };
  // The frame, the body and its data are three levels already.
  EXPECT_TRUE(decode_frame_text(nested(125)));
  // 126 arrays and the three outer objects make 129 levels, one too many; 125 made exactly 128.
  auto deep = decode_frame_text(nested(126));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, LinkError::Kind::Json);
}

TEST(FrameCodec, FramesComeThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = *encode_frame(hello_frame(std::nullopt));
  // The greeting is small enough for the pipe to hold, so writing before anyone reads does not
  // block. The write end is closed next, or the second read_frame would wait for more bytes
  // instead of seeing the end.
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  FdSource source(fds[0]);
  auto frame = read_frame(source);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ(**frame, hello_frame(std::nullopt));
  auto end = read_frame(source);
  EXPECT_TRUE(end && !*end);
  ::close(fds[0]);
}

// Read in large pieces: small frames come out of one read, a frame larger
// than the buffer straight from the pipe, and the end between frames stays an end.
TEST(FrameCodec, FramesComeThroughABufferedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The middle frame is far larger than the 4096-byte buffer used below, and small frames stand on
  // both sides of it to show that no byte is lost or repeated when reading switches between the
  // buffer and the pipe.
  const std::vector<Frame> frames{hello_frame(std::nullopt), frame_of_length(200'000), Frame{0, 2, 0, Message{message::Ping{}}}};
  std::string bytes;
  for (const Frame& frame : frames) bytes += *encode_frame(frame);
  // The bytes may be more than the pipe holds at once, so they are written from a second thread
  // while this one reads.
  std::thread writer([&] {
    (void)!::write(fds[1], bytes.data(), bytes.size());
    ::close(fds[1]);
  });
  FdSource pipe(fds[0]);
  BufferedSource source(pipe, 4096);
  for (const Frame& expected : frames) {
    auto frame = read_frame(source);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ(**frame, expected);
  }
  auto end = read_frame(source);
  EXPECT_TRUE(end && !*end);
  // Joined only after the stream is drained; a writer still blocked on a full pipe would never
  // finish.
  writer.join();
  ::close(fds[0]);
}

TEST(FrameCodec, TheFirstFrameMustBeOurGreeting) {
  const Uuid journal = *parse_uuid("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");
  struct Case {
    Frame frame;
    std::string failure;  // empty when accepted
  };
  // The cases also fix the order of the checks. Version 4 with seq 1 and ack 7 is reported as a
  // version mismatch, while version 4 on channel 3 is an invalid frame, because the channel is
  // judged first.
  const Case cases[] = {
      {hello_frame(journal), ""},
      {hello_frame(std::nullopt), ""},
      {Frame{3, 0, 0, Message{message::Hello{5, std::nullopt}}}, "invalid remote frame"},
      {Frame{0, 0, 0, Message{message::Hello{4, std::nullopt}}}, "remote protocol version 4 is incompatible with 5"},
      {Frame{0, 1, 7, Message{message::Hello{4, std::nullopt}}}, "remote protocol version 4 is incompatible with 5"},
      {Frame{3, 0, 0, Message{message::Hello{4, std::nullopt}}}, "invalid remote frame"},
      {Frame{0, 1, 0, Message{message::Hello{5, std::nullopt}}}, "invalid remote frame"},
      {Frame{0, 0, 1, Message{message::Hello{5, std::nullopt}}}, "invalid remote frame"},
      {Frame{0, 0, 0, Message{message::Pong{}}}, "invalid remote frame"},
  };
  for (const auto& c : cases) {
    auto got = check_hello(c.frame);
    if (c.failure.empty()) {
      ASSERT_TRUE(got) << link_error_text(got.error());
      EXPECT_EQ(*got, std::get<message::Hello>(c.frame.body).journal);
    } else {
      ASSERT_FALSE(got) << c.failure;
      EXPECT_EQ(link_error_text(got.error()), c.failure);
    }
  }
}

}  // namespace
}  // namespace remote_wire
