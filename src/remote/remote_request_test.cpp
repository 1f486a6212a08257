/*
 * Runs the request functions against ShellHost, a scripted host whose log the tests count, and
 * once against a hand-built link that nobody reads. The cases cover how answers are read,
 * refusals, the resend, the limits on waiting requests and the deadlines. send_and_wait blocks, so
 * tests that fill a host's link send from threads of their own and poll the log until the requests
 * have arrived before taking the next step.
 */
#include "remote/remote_request.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "remote/request_checks_for_tests.hpp"

namespace tarn::remote::server_connection {
namespace {

namespace wire = remote_wire;
using namespace std::chrono_literals;
using test_hosts::ShellHost;
using test_hosts::wait_for;
using Kind = ConnectionError::Kind;

using test_hosts::kDisconnectedText;

using test_hosts::terminal_list;
using test_hosts::kill_main;

TEST(RemoteRequest, AnswersAreReadIntoTheirType) {
  ShellHost host;
  auto slot = host.slot();
  auto sessions = send_request(*slot, terminal_list());
  ASSERT_TRUE(sessions) << fmt_connection_error(sessions.error());
  EXPECT_EQ(*sessions, std::vector<std::string>{"main"});
  EXPECT_EQ(fmt_request_failure(*slot, "main"), true);
  EXPECT_EQ(fmt_request_failure(*slot, "other"), false);
  EXPECT_TRUE(call_unit(*slot, kill_main()));

  // The host answers with a list where call_unit wants null, and below with texts where numbers
  // are wanted. Both requests succeeded on the host, so the error is InvalidResponse and not
  // Server.
  auto wrong = call_unit(*slot, terminal_list());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::InvalidResponse);
  EXPECT_TRUE(fmt_connection_error(wrong.error()).starts_with("Invalid Tarn Server response: invalid type: "));
  auto not_texts = call<std::vector<std::uint16_t>>(*slot, terminal_list());
  ASSERT_FALSE(not_texts);
  EXPECT_EQ(not_texts.error().kind, Kind::InvalidResponse);

  const auto ids = host.logged("request");
  // Six calls came before: send_request once, fmt_request_failure twice, call_unit twice and call
  // once, each sending one request.
  ASSERT_EQ(ids.size(), 6u);
  for (const auto& id : ids) {
    auto parsed = wire::parse_uuid(id);
    ASSERT_TRUE(parsed) << id;
    // A UUID keeps its version in the upper four bits of byte 6: a byte of 0x4a shifted right by 4
    // gives 4.
    EXPECT_EQ(parsed->bytes[6] >> 4, 4) << "version 4: " << id;
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "a new id per call";
}

TEST(RemoteRequest, ServerRefusalKeepsItsKindOtherFailuresAreInternal) {
  ShellHost host;
  host.script("fail-requests\n");
  auto slot = host.slot();
  auto refused = call_unit(*slot, kill_main());
  ASSERT_FALSE(refused);
  // The refusal must keep both its kind and its sentence. The second error is made by hand, as it
  // needs no host to show that other kinds turn into Internal.
  EXPECT_EQ(ipc_error(refused.error()), (error::IpcError{error::IpcErrorKind::PathNotFound, "No such file: a.txt"}));
  EXPECT_EQ(ipc_error(ConnectionError::of(Kind::Disconnected)),
            (error::IpcError{error::IpcErrorKind::Internal, kDisconnectedText}));
}

TEST(RemoteRequest, ResentOnceWithTheSameIdToTheSameJournal) {
  ShellHost host;
  test_hosts::expect_resend_with_the_same_id(host);
}

TEST(RemoteRequest, NotResentWhenTheJournalChanged) {
  ShellHost host;
  test_hosts::expect_no_resend_to_a_new_journal(host);
}

TEST(RemoteRequest, NinthPendingRequestIsRefused) {
  ShellHost host;
  test_hosts::expect_ninth_pending_refused(host);
}

// A request that may wait in line on a full link is refused only once its
// own wait is over, and goes out as soon as one of the eight lets go.
TEST(RemoteRequest, AQueuedRequestWaitsForRoomUntilItsOwnLimit) {
  ShellHost host;
  host.script("hold-requests\n");
  auto slot = host.slot();
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link) << fmt_connection_error(link.error());
  const auto send = [&](Clock::duration deadline, Clock::duration room) {
    // Both limits are worked out before the thread starts, so a slow start does not lengthen them.
    const auto now = Clock::now();
    return std::async(std::launch::async, [&link, deadline = now + deadline, room = now + room] {
      return send_and_wait(**link, wire::random_uuid(), kill_main(), deadline, room);
    });
  };
  // Declared after `link`, which the threads use by reference: futures from std::async wait for
  // their thread when destroyed, and these are destroyed first.
  std::vector<std::future<std::expected<tarn_core::json::Value, ConnectionError>>> held;
  // Two seconds outlast the 300 ms try below, yet end well before the 10 s that the queued request
  // may wait.
  for (std::size_t i = 0; i < kMaxPendingRequests; ++i) held.push_back(send(2s, {}));
  // All places must be taken first, or the next request could get one instead of being refused.
  ASSERT_TRUE(wait_for([&] { return host.logged("request").size() == kMaxPendingRequests; }));

  const auto started = Clock::now();
  // Its deadline is 10 s away, so a refusal after 300 ms can only come from the limit on waiting
  // for room.
  auto refused = send(10s, 300ms).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::TooManyRequests);
  EXPECT_GE(Clock::now() - started, 300ms);

  auto queued = send(10s, 10s);
  // The host stays silent, so each held request times out; that erases its entry and wakes the
  // queued one, which then shows up in the log as one request more.
  for (auto& one : held) EXPECT_EQ(one.get().error().kind, Kind::TimedOut);
  ASSERT_TRUE(wait_for([&] { return host.logged("request").size() == kMaxPendingRequests + 1; }))
      << "sent once the held ones let go";
  // The host holds this request too, so closing the link ends it long before its deadline.
  close_connection(*slot);
  EXPECT_EQ(queued.get().error().kind, Kind::Disconnected);
}

// Requests that start or end terminals have room of their own: eight others
// waiting leave it whole, and once both are full either kind is refused.
TEST(RemoteRequest, TerminalsStartsAndEndsHaveRoomOfTheirOwn) {
  ShellHost host;
  host.script("hold-requests\n");
  auto slot = host.slot();
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link) << fmt_connection_error(link.error());
  const auto send = [&](wire::Request request) {
    return std::async(std::launch::async, [&link, request = std::move(request)] {
      // Without a `room_until` a request that finds no place is refused at once, as the last two
      // below rely on.
      return send_and_wait(**link, wire::random_uuid(), request, Clock::now() + 20s);
    });
  };
  std::vector<std::future<std::expected<tarn_core::json::Value, ConnectionError>>> held;
  for (std::size_t i = 0; i < kMaxPendingRequests; ++i) held.push_back(send(terminal_list()));
  // The terminal requests follow only when the ordinary places are full, which shows that they do
  // not draw on the same count.
  ASSERT_TRUE(wait_for([&] { return host.logged("request").size() == kMaxPendingRequests; }));
  for (std::size_t i = 0; i < kMaxTerminalRequests; ++i) held.push_back(send(kill_main()));
  ASSERT_TRUE(wait_for([&] { return host.logged("request").size() == kMaxPendingRequests + kMaxTerminalRequests; }))
      << host.logged("request").size();

  // One of each sort, sent from the test's own thread: a refusal returns at once, so nothing
  // blocks here.
  for (const auto& request : {kill_main(), terminal_list()}) {
    auto refused = send_and_wait(**link, wire::random_uuid(), request, Clock::now() + 20s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::TooManyRequests);
  }
  // The count has not moved, so the two refused requests never reached the host.
  EXPECT_EQ(host.logged("request").size(), kMaxPendingRequests + kMaxTerminalRequests);
  close_connection(*slot);
  for (auto& one : held) EXPECT_EQ(one.get().error().kind, Kind::Disconnected);
}

// A writer queue that nothing drains, as behind a link whose terminals flood
// it with what they send back: the others leave the terminals' places free,
// which a request that starts or ends a terminal still takes.
TEST(RemoteRequest, AFullWriterQueueStillTakesATerminalsStartOrEnd) {
  // The receiving half stays in `writer.second` and is never read, so each frame put in the queue
  // stays there.
  auto writer = make_channel<std::string>(kWriterQueue);
  Link link{std::make_shared<SenderState>(), std::make_shared<LinkState>(), {}, test_hosts::fast_timings()};
  link.sender->writer = std::move(writer.first);
  // Without this send_and_wait would return Disconnected before it looked at the queue.
  link.state->alive = true;
  std::size_t queued = 0;
  {
    // send_frame is called with the sender's mutex held, as send_and_wait does.
    std::lock_guard lock(link.sender->mutex);
    while (send_frame(*link.sender, 1, 0, wire::Message{wire::message::StreamCredit{}})) ++queued;
  }
  // Ordinary frames stop short of the end: in a queue of 10 with 2 kept for terminals, 8 would go
  // in.
  EXPECT_EQ(queued, kWriterQueue - kTerminalWriterRoom);
  auto refused = send_and_wait(link, wire::random_uuid(), terminal_list(), Clock::now() + 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::TooManyRequests);
  // Each round times out and takes its pending entry back, but its frame stays in the queue. The
  // places fill up one by one while the count of waiting requests returns to zero.
  for (std::size_t i = 0; i < kTerminalWriterRoom; ++i) {
    auto sent = send_and_wait(link, wire::random_uuid(), kill_main(), Clock::now() + 200ms);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, Kind::TimedOut) << "it went out, and no one answers";
  }
  // No request is pending any more, so this refusal comes from the full queue and not from the
  // limit on terminal requests.
  auto full = send_and_wait(link, wire::random_uuid(), kill_main(), Clock::now() + 5s);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, Kind::TooManyRequests);
}

TEST(RemoteRequest, UnansweredRequestTimesOut) {
  auto timings = test_hosts::fast_timings();
  // call_unit takes no deadline of its own; it comes from the slot's timings, shortened here so
  // that the test ends soon.
  timings.request_deadline = 600ms;
  ShellHost host(timings);
  host.script("hold-requests\n");
  auto slot = host.slot();
  auto held = call_unit(*slot, kill_main());
  ASSERT_FALSE(held);
  EXPECT_EQ(fmt_connection_error(held.error()),
            "Tarn Server did not confirm the operation in time. Refresh before retrying.");
  // A timeout does not reset the link, so the slot is asked for it again to look at what the
  // request left behind.
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link);
  std::lock_guard lock((*link)->state->mutex);
  EXPECT_TRUE((*link)->state->pending.empty()) << "a late answer finds no one waiting";
}

TEST(RemoteRequest, HostThatStaysAwayEndsTheResend) {
  ShellHost host;
  // The server drops the link at the request, and every later start fails before its hello.
  host.script("drop-first-request\nstay-away-after-drop\n");
  auto slot = host.slot();
  const auto started = std::chrono::steady_clock::now();
  auto killed = call_unit(*slot, kill_main());
  ASSERT_FALSE(killed);
  EXPECT_EQ(fmt_connection_error(killed.error()), kDisconnectedText);
  // The resend stops once no more than one pause is left, so it may end that much before the
  // window does. With a window of 1000 ms and a pause of 100 ms, at least 900 ms go by.
  EXPECT_GE(std::chrono::steady_clock::now() - started, slot->timings.resend_window - slot->timings.resend_pause);
  // The first start and at least two further tries.
  EXPECT_GT(host.logged("start").size(), 2u) << "it tried again";
  // No later server got as far as its hello, so the request could not be sent a second time.
  EXPECT_TRUE(host.logged("again").empty());
}

}  // namespace
}  // namespace tarn::remote::server_connection
