#include "remote/pty_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "remote/link_streams.hpp"

namespace tarn::remote::server_connection {
namespace {

namespace wire = remote_wire;
using test_hosts::ShellHost;
using test_hosts::wait_for;

// Stands where the terminal manager is: starts no reader, records what it is asked.
class RecordingTerminals final : public RemoteTerminalHost {
 public:
  // Hands back a session without a link, so nothing here attaches by itself; id and size pass
  // through for the test to read.
  std::expected<std::shared_ptr<RemotePtySession>, std::string> spawn_session_reader(
      std::shared_ptr<ConnectionSlot> slot, const std::string& session, PtySize size) override {
    started.push_back(session);
    return std::make_shared<RemotePtySession>(session, std::move(slot), size);
  }
  void store_size(const std::string& session, PtySize size) override { sizes.emplace_back(session, size); }

  std::vector<std::string> started;
  std::vector<std::pair<std::string, PtySize>> sizes;
};

TEST(PtyLink, AttachesOnlyToASessionTheHostHolds) {
  ShellHost host;
  auto slot = host.slot();
  RecordingTerminals terminals;
  auto attached = create_remote_terminal(terminals, slot, "main", {80, 24});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ((*attached)->id, "main");
  EXPECT_EQ((*attached)->size, (PtySize{80, 24}));

  // The session list is asked before a reader is started, so `started` still holds only "main"
  // after this refusal.
  auto gone = create_remote_terminal(terminals, slot, "gone", {80, 24});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "no session gone");
  EXPECT_EQ(terminals.started, std::vector<std::string>{"main"});

  host.script("fail-requests\n");
  auto failed = create_remote_terminal(terminals, slot, "main", {80, 24});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file: a.txt") << "the request's own sentence";
}

TEST(PtyLink, ResizeTellsTheHostOnlyWhileAttached) {
  ShellHost host;
  auto slot = host.slot();
  RecordingTerminals terminals;
  RemotePtySession session("main", slot, {80, 24});
  // No link is set yet: the size is stored and recorded, but 100x30 must not turn up in the host's
  // log below.
  resize_remote_pty(session, {100, 30}, terminals);
  EXPECT_EQ(session.size, (PtySize{100, 30}));

  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link);
  auto events = make_channel<wire::Message>(32);
  auto stream = register_stream(**link, std::move(events.first), nullptr, QueueMode::Strict);
  ASSERT_TRUE(stream);
  {
    // Link and stream belong under the session's mutex and are set together, which makes the
    // session count as attached.
    std::lock_guard lock(session.mutex);
    session.link = *link;
    session.stream = *stream;
  }
  resize_remote_pty(session, {120, 40}, terminals);
  // The host logs on its own time, hence the wait. One entry proves that only the second resize
  // was sent.
  ASSERT_TRUE(wait_for([&] { return host.logged("resize").size() == 1; }));
  EXPECT_EQ(host.logged("resize"), std::vector<std::string>{"120x40"});
  ASSERT_EQ(terminals.sizes.size(), 2u);
  EXPECT_EQ(terminals.sizes[1], (std::pair<std::string, PtySize>{"main", {120, 40}}));
}

}  // namespace
}  // namespace tarn::remote::server_connection
