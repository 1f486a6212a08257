/*
 * Sends events and a response through a Link that writes to a temporary file, then splits the file
 * into frames and compares their JSON. The tests put gates into the state by hand, under the link
 * lock, before sending. They cover running out of credits, a stream dropped under its sender, and
 * a response over the frame limit.
 */
#include "server/link.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_env.hpp"

namespace tarn_server {
namespace {

namespace wire = remote_wire;
using namespace std::chrono_literals;

// A link whose frames land in a file, read back as the frames' JSON texts.
struct FileLink {
  // The order of these members matters: fd opens file, and link is built from fd.
  std::filesystem::path file = test_support::make_temp_dir("link") / "frames";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Link link{fd, 50ms};
  ~FileLink() { ::close(fd); }

  std::vector<std::string> frames() const {
    const std::string bytes = test_support::read_file(file);
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
      std::uint32_t n = 0;
      // The length is four bytes, high byte first: 0, 0, 1, 2 gives 258.
      for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
      out.push_back(bytes.substr(at + 4, n));
      at += 4 + n;
    }
    return out;
  }
};

wire::ServerEvent output(std::uint32_t seq) { return wire::event::TerminalOutput{"s1", seq, "x"}; }

TEST(Link, EventsSpendCreditsAndAChannelWithoutCreditFailsOnce) {
  FileLink f;
  {
    auto held = f.link.lock();
    f.link.state().gates[3] = std::make_shared<wire::CreditGate>(1);
  }
  EXPECT_TRUE(send_event(f.link, 3, output(1)));
  // The first event spent the only credit, so this one waits 50 ms and then fails the channel,
  // which removes its gate.
  EXPECT_FALSE(send_event(f.link, 3, output(2)));  // no credit within the wait
  EXPECT_FALSE(send_event(f.link, 3, output(3)));  // the gate is gone
  EXPECT_FALSE(send_event(f.link, 9, output(1)));  // never had one
  // Channel 5 has no gate either, but watch events need none.
  EXPECT_TRUE(send_event(f.link, 5, wire::event::WatchChanged{{""}, false, true}));
  {
    auto held = f.link.lock();
    // Channel 9 is absent because only a channel that had a gate can be marked failed.
    EXPECT_EQ(f.link.state().closed, std::set<std::uint32_t>{3});
    EXPECT_TRUE(close_channel(f.link, 3));
    EXPECT_TRUE(close_channel(f.link, 3));  // only once
  }
  // The dropped events used no numbers, so streamFailed follows as 3.
  EXPECT_EQ(f.frames(), (std::vector<std::string>{
                            R"({"channel":3,"seq":1,"ack":0,"body":{"type":"event","data":{"event":"terminalOutput","data":{"session":"s1","seq":1,"data":"x"}}}})",
                            R"({"channel":5,"seq":2,"ack":0,"body":{"type":"event","data":{"event":"watchChanged","data":{"directories":[""],"everything":false,"git":true}}}})",
                            R"({"channel":3,"seq":3,"ack":0,"body":{"type":"streamFailed"}})"}));
}

TEST(Link, AClosedStreamWakesItsSenderAndEndsWithoutNotice) {
  FileLink f;
  auto gate = std::make_shared<wire::CreditGate>(0);
  {
    auto held = f.link.lock();
    f.link.state().gates[4] = gate;
  }
  // With a ten-second wait, the sender is woken by the drop rather than by its timeout.
  Link slow{f.fd, 10s};
  {
    auto held = slow.lock();
    slow.state().gates[4] = gate;
  }
  // Either order of the threads passes: the sender finds no gate, or its wait ends when the gate
  // is closed.
  std::thread sender([&] { EXPECT_FALSE(send_event(slow, 4, output(1))); });
  {
    auto held = slow.lock();
    drop_channel(slow.state(), 4);
  }
  sender.join();
  auto held = slow.lock();
  // The sender found its gate gone and returned without marking the channel, so closing it writes
  // no frame.
  EXPECT_TRUE(slow.state().closed.empty());
  EXPECT_TRUE(close_channel(slow, 4));
  EXPECT_TRUE(f.frames().empty());
}

TEST(Link, AResponseTooLargeForAFrameGoesOutAsTheInternalFailure) {
  FileLink f;
  auto held = f.link.lock();
  // The text alone is as long as the limit, so the JSON around it takes the frame over.
  wire::Outcome big = wire::OkValue{tarn_core::json::Value(std::string(wire::kMaxFrameLen, 'x'))};
  ASSERT_TRUE(f.link.write_frame(2, wire::Message{std::move(big)}));
  EXPECT_EQ(f.frames(), (std::vector<std::string>{
                            R"({"channel":2,"seq":1,"ack":0,"body":{"type":"response","data":{"Err":{"kind":"internal","message":"The remote response exceeds the frame limit."}}}})"}));
  EXPECT_EQ(f.link.state().last_sent, 1u);
}

}  // namespace
}  // namespace tarn_server
