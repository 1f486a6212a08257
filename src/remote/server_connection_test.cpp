/*
 * Runs the life of a server connection against a fake host driven by a small script: install,
 * hello, reuse, loss, reconnect, back-off and close. The connecting tests take a slot from
 * ShellHost, ask for a link, then compare the error returned, the status and detail kept with the
 * slot, or the number of starts the host logged. A script must be set before the attempt it is
 * meant to affect. A slot's status can change after a call has returned, so such changes are
 * awaited with wait_for and not read once.
 */
#include "remote/server_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "remote/request_checks_for_tests.hpp"
#include "remote/remote_request.hpp"
#include "support/temp_env.hpp"

namespace tarn::remote::server_connection {
namespace {

namespace fs = std::filesystem;
namespace wire = remote_wire;
using namespace std::chrono_literals;
using test_hosts::ShellHost;
using test_hosts::wait_for;
using Kind = ConnectionError::Kind;

using test_hosts::kDisconnectedText;

using test_hosts::status_of;
// The second half of the status pair: the text that explains the status, where status_of gives the
// status itself.
std::optional<std::string> detail_of(ConnectionSlot& slot) { return read_status(*slot.status).second; }

using test_hosts::terminal_list;

// Install and Backoff print the text they carry and InvalidResponse puts a fixed prefix before its
// text. The kinds built here without a text have one fixed sentence each.
TEST(ConnectionErrorText, EveryKindHasItsSentence) {
  ConnectionError install = ConnectionError::of(Kind::Install, "Could not identify the SSH host.");
  EXPECT_EQ(fmt_connection_error(install), "Could not identify the SSH host.");
  // The 4 passed here comes back as the first number of the sentence, the version the other side
  // speaks; 5 is the one this side accepts.
  EXPECT_EQ(fmt_connection_error(ConnectionError::framing({wire::LinkError::Kind::IncompatibleVersion, {}, 4})),
            "remote protocol version 4 is incompatible with 5");
  EXPECT_EQ(fmt_connection_error(ConnectionError::of(Kind::InvalidResponse, "invalid type: map")),
            "Invalid Tarn Server response: invalid type: map");
  EXPECT_EQ(fmt_connection_error(ConnectionError::of(Kind::Disconnected)), kDisconnectedText);
  EXPECT_EQ(fmt_connection_error(ConnectionError::of(Kind::TimedOut)),
            "Tarn Server did not confirm the operation in time. Refresh before retrying.");
  EXPECT_EQ(fmt_connection_error(ConnectionError::of(Kind::TooManyRequests)),
            "Tarn Server has too many requests in progress. Try again shortly.");
  EXPECT_EQ(fmt_connection_error(ConnectionError::of(Kind::Unavailable)), "The connection to Tarn Server is unavailable.");
  EXPECT_EQ(fmt_connection_error(ConnectionError::of(Kind::Backoff, "earlier failure")), "earlier failure");
}

TEST(ServerConnection, FirstUseInstallsThenConnectsAndALostLinkReconnects) {
  ShellHost host;
  auto slot = host.slot();
  EXPECT_EQ(status_of(*slot), ConnectionStatus::Offline);
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link) << fmt_connection_error(link.error());
  EXPECT_EQ(status_of(*slot), ConnectionStatus::Connected);
  EXPECT_EQ(host.logged("start"), std::vector<std::string>{slot->host_id});
  ASSERT_TRUE(slot->cached_path);
  EXPECT_TRUE(slot->cached_path->ends_with("/tarn-server"));

  // Comparing the raw pointers shows that the same Link object is handed out, not an equal one
  // made by a second connection.
  auto again = connection_for_host(*slot, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), link->get()) << "an alive link is reused";

  // Pings keep a quiet link alive well past the silence limit; the time
  // passing is what is tested, so this waits on the clock, not a condition.
  std::this_thread::sleep_for(slot->timings.silence_limit * 2);
  EXPECT_EQ(status_of(*slot), ConnectionStatus::Connected);

  // The server goes away: the session ends the link and says so.
  host.script("drop-first-request\n");
  // The error must be Disconnected and not TimedOut: the end of the link has to wake the waiting
  // request before its 5 s deadline does.
  auto lost = send_and_wait(**link, wire::random_uuid(), terminal_list(), Clock::now() + 5s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, Kind::Disconnected);
  // The request can fail before the slot's status has been updated, so the status is awaited here
  // and its detail read only afterwards.
  ASSERT_TRUE(wait_for([&] { return status_of(*slot) == ConnectionStatus::Offline; }));
  EXPECT_EQ(detail_of(*slot), kDisconnectedText);

  // The trail starts while the slot is still Offline, which is why Offline is the first entry
  // expected below.
  test_hosts::StatusTrail trail(slot->status);
  auto back = connection_for_host(*slot, false);
  ASSERT_TRUE(back) << fmt_connection_error(back.error());
  // The lost link is still held by `link`, so its journal can be compared: the new connection must
  // report the same one.
  EXPECT_EQ((*back)->journal, (*link)->journal);
  // Waits on the trail and not on the slot, because the full list is compared next and its last
  // entry may arrive a little later. A slot that had a link before passes through Reconnecting,
  // not Connecting.
  ASSERT_TRUE(wait_for([&] { return trail.seen().back() == ConnectionStatus::Connected; }));
  EXPECT_EQ(trail.seen(), (std::vector{ConnectionStatus::Offline, ConnectionStatus::Reconnecting,
                                       ConnectionStatus::Connected}));
}

TEST(ServerConnection, OtherProtocolVersionsAreUnsupportedAndForgetThePath) {
  // One version below and one above the accepted 5, so that neither an older nor a newer server is
  // let through.
  for (const int version : {4, 6}) {
    ShellHost host;
    auto slot = host.slot();
    // A first normal connection puts the server on the host, so the path cached further down leads
    // to a real executable.
    ASSERT_TRUE(connect_now(*slot));
    ASSERT_TRUE(slot->cached_path);
    close_connection(*slot);
    slot = nullptr;
    // The slot pointer was dropped just before, so the host id is written out. Forgetting it makes
    // the next host.slot() build a new slot, without the closed state of the old one.
    server_connection::forget_connection(host.registry, "6f1c2d3e-0000-4000-8000-00000000000a");

    slot = host.slot();
    // Fills in the path by hand, so that the attempt starts with the cached executable before it
    // turns to the installation.
    slot->cached_path = test_hosts::installed_in(host.host_home(),
                                                 *host.registry.resource_folder / "remote-server" / test_hosts::kX86Build)
                            .string();
    host.script("version " + std::to_string(version) + "\n");
    auto failed = connection_for_host(*slot, false);
    ASSERT_FALSE(failed);
    const std::string text = "remote protocol version " + std::to_string(version) + " is incompatible with 5";
    EXPECT_EQ(fmt_connection_error(failed.error()), text);
    EXPECT_EQ(status_of(*slot), ConnectionStatus::Unsupported);
    EXPECT_EQ(detail_of(*slot), text);
    // A path kept here would lead each later attempt back to the same incompatible server.
    EXPECT_FALSE(slot->cached_path) << "the next attempt goes through the installation";
    // Cached path tried, then the installed one: two starts, none more during the back-off.
    EXPECT_EQ(host.logged("start").size(), 3u);
    // Asked again at once, the slot answers from the back-off: the kind changes to Backoff, the
    // text stays that of the first failure, and the count of 3 (one from connect_now, two from the
    // failed attempt) does not grow.
    auto held = connection_for_host(*slot, false);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, Kind::Backoff);
    EXPECT_EQ(fmt_connection_error(held.error()), text);
    EXPECT_EQ(host.logged("start").size(), 3u);
  }
}

TEST(ServerConnection, HelloFailures) {
  const struct {
    const char* script;
    std::string text;
  } cases[] = {
      {"hello-delay-ms 1500\n", "Tarn Server did not confirm the operation in time. Refresh before retrying."},
      {"no-hello\n", kDisconnectedText},
      {"no-journal\n", "invalid remote frame"},
  };
  // Each case gets its own host and slot, so the back-off left by one failure cannot answer for
  // the next.
  for (const auto& c : cases) {
    auto timings = test_hosts::fast_timings();
    // Must lie below the scripted delay: the hello comes after 1500 ms, the wait ends at 500 ms,
    // and the first case therefore reports a timeout.
    timings.hello_timeout = 500ms;
    ShellHost host(timings);
    host.script(c.script);
    auto slot = host.slot();
    auto failed = connection_for_host(*slot, false);
    ASSERT_FALSE(failed) << c.script;
    EXPECT_EQ(fmt_connection_error(failed.error()), c.text) << c.script;
    EXPECT_EQ(status_of(*slot), ConnectionStatus::Offline);
    EXPECT_EQ(detail_of(*slot), c.text);
  }
}

TEST(ServerConnection, ClosingDoesNotWaitForAnAttemptUnderWay) {
  ShellHost host;
  // The host's first step hangs until the test lets it go, as a slow login would.
  const fs::path release = host.host_home() / "release";
  test_support::write_file(host.host_home() / "bin" / "uname",
                           "#!/bin/sh\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\necho 'Linux x86_64'\n");
  fs::permissions(host.host_home() / "bin" / "uname", fs::perms::owner_all);
  auto slot = host.slot();
  std::optional<std::expected<std::shared_ptr<Link>, ConnectionError>> attempt;
  std::thread connecting([&] { attempt = connection_for_host(*slot, false); });
  // Connecting shows that the attempt is under way; closing earlier would test a slot that is
  // merely closed before use.
  ASSERT_TRUE(wait_for([&] { return status_of(*slot) == ConnectionStatus::Connecting; }));

  std::atomic<bool> closed{false};
  std::thread closing([&] {
    close_connection(*slot);
    closed = true;
  });
  // The result is kept and checked only after both joins. A fatal assertion here would leave the
  // function with joinable threads, whose destructors end the program.
  const bool prompt = wait_for([&] { return closed.load(); }, 2s);
  // Written whatever the result was, because the fake uname loops until this file exists and the
  // connecting thread waits for it.
  test_support::write_file(release, "");
  closing.join();
  connecting.join();
  EXPECT_TRUE(prompt) << "the close waited for the installation";
  // `attempt` is written by the other thread without a lock, so it may be read only after
  // connecting.join().
  ASSERT_TRUE(attempt && !*attempt) << "the link made after the close is not handed out";
  EXPECT_EQ(attempt->error().kind, Kind::Unavailable);
  EXPECT_FALSE(slot->link);
  // A closed slot stays closed: passing true as the second argument changes nothing.
  EXPECT_EQ(connection_for_host(*slot, true).error().kind, Kind::Unavailable);
}

TEST(ServerConnection, BackoffRepeatsTheFailureUntilItPasses) {
  ShellHost host;
  host.script("no-hello\n");
  auto slot = host.slot();
  ASSERT_FALSE(connection_for_host(*slot, false));
  // Kept as a baseline, so the check below does not depend on how many starts one failed attempt
  // takes.
  const auto starts = host.logged("start").size();

  auto held = connection_for_host(*slot, false);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, Kind::Backoff);
  EXPECT_EQ(fmt_connection_error(held.error()), kDisconnectedText);
  EXPECT_EQ(host.logged("start").size(), starts) << "nothing is started during the back-off";

  host.script("");
  EXPECT_TRUE(connect_now(*slot)) << "a forced attempt does not wait";
  close_connection(*slot);

  // A second host id gives a fresh slot, since the first one has been closed.
  auto other = host.slot("6f1c2d3e-0000-4000-8000-00000000000b");
  host.script("no-hello\n");
  ASSERT_FALSE(connection_for_host(*other, false));
  host.script("");
  // The back-off must really pass before the next attempt (shortened here).
  std::this_thread::sleep_for(other->timings.backoff_offline);
  EXPECT_TRUE(connection_for_host(*other, false)) << "tried again once the back-off has passed";
}

TEST(ServerConnection, FramesOutOfStepOrSilenceEndTheLink) {
  for (const char* script : {"bad-seq\n", "bad-ack\n", "silent\n"}) {
    ShellHost host;
    host.script(script);
    auto slot = host.slot();
    // The hello succeeds with all three scripts, so a link is handed out first and ends only when
    // the bad frame or the silence is noticed.
    auto link = connection_for_host(*slot, false);
    ASSERT_TRUE(link) << script;
    ASSERT_TRUE(wait_for([&] { return status_of(*slot) == ConnectionStatus::Offline; }, 5s)) << script;
    EXPECT_EQ(detail_of(*slot), kDisconnectedText);
    // `alive` belongs to the state that the link's mutex guards, so the test takes the lock even
    // for a single read.
    std::lock_guard lock((*link)->state->mutex);
    EXPECT_FALSE((*link)->state->alive);
  }
}

TEST(ServerConnection, ClosedSlotIsUnavailable) {
  ShellHost host;
  auto slot = host.slot();
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link);
  // The test still holds the slot after the registry has forgotten it, so it can check what a late
  // caller with an old slot gets.
  forget_connection(host.registry, slot->host_id);
  auto after = connection_for_host(*slot, true);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Kind::Unavailable);
  std::lock_guard lock((*link)->state->mutex);
  EXPECT_FALSE((*link)->state->alive);
  // Comparing addresses is sound because the old slot is still alive here, so a new one cannot be
  // given the same memory.
  EXPECT_NE(host.slot().get(), slot.get()) << "the next use builds a new slot";
}

}  // namespace
}  // namespace tarn::remote::server_connection
