/*
 * Drives one connection slot against a scripted TestHost and judges the result from both ends:
 * what the caller gets back, and what the host wrote to its own log. Each check sets the script
 * before taking the slot, then sends the same terminal-kill request through call_unit. Together
 * they cover a request lost with its link, a host with a new journal, and the limit on waiting
 * requests.
 */
#pragma once
// Request checks that the shell host and the sshd host both pass.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_request.hpp"
#include "remote/server_connection.hpp"

namespace tarn::remote::test_hosts {

inline ConnectionStatus status_of(server_connection::ConnectionSlot& slot) {
  return server_connection::read_status(*slot.status).first;
}

using server_connection::ConnectionError;

inline remote_wire::Request terminal_list() { return remote_wire::Request{remote_wire::request::TerminalList{}}; }
inline remote_wire::Request kill_main() { return remote_wire::Request{remote_wire::request::TerminalKill{"main"}}; }

// Must match what fmt_connection_error says for Disconnected word for word, since the check
// compares whole strings.
inline const std::string kDisconnectedText =
    "SSH disconnected before Tarn Server confirmed the operation. Refresh before retrying.";

inline void expect_resend_with_the_same_id(TestHost& host) {
  host.script("drop-first-request\n");
  auto slot = host.slot();
  auto killed = server_connection::call_unit(*slot, kill_main());
  ASSERT_TRUE(killed) << server_connection::fmt_connection_error(killed.error());
  const auto first = host.logged("request");
  // Without exactly one entry here, the comparison with "again" could pass on two empty lists.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(host.logged("again"), first) << "sent once more with the same id";
  EXPECT_EQ(host.logged("start").size(), 2u);
}

inline void expect_no_resend_to_a_new_journal(TestHost& host) {
  host.script("drop-first-request\njournal-fresh\n");
  auto slot = host.slot();
  auto killed = server_connection::call_unit(*slot, kill_main());
  ASSERT_FALSE(killed);
  EXPECT_EQ(server_connection::fmt_connection_error(killed.error()), kDisconnectedText);
  EXPECT_EQ(host.logged("request").size(), 1u);
  EXPECT_TRUE(host.logged("again").empty()) << "a server that forgot the request never sees it again";
}

inline void expect_ninth_pending_refused(TestHost& host) {
  host.script("hold-requests\n");
  auto slot = host.slot();
  ASSERT_TRUE(server_connection::connect_now(*slot));
  std::vector<std::future<std::expected<void, ConnectionError>>> waiting;
  for (int i = 0; i < 8; ++i) {
    // call_unit blocks until its request is settled, so each waiter needs a thread of its own.
    waiting.push_back(std::async(std::launch::async, [&] { return server_connection::call_unit(*slot, kill_main()); }));
  }
  // All eight must be at the host first, or the ninth call could take a free place and be held
  // too.
  ASSERT_TRUE(wait_for([&] { return host.logged("request").size() == 8; }));
  auto ninth = server_connection::call_unit(*slot, kill_main());
  ASSERT_FALSE(ninth);
  EXPECT_EQ(server_connection::fmt_connection_error(ninth.error()), "Tarn Server has too many requests in progress. Try again shortly.");
  EXPECT_EQ(host.logged("request").size(), 8u) << "the ninth never reaches the host";
  // Closing the slot lets every waiter go.
  server_connection::close_connection(*slot);
  for (auto& one : waiting) {
    auto done = one.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ConnectionError::Kind::Unavailable);
  }
}

}  // namespace tarn::remote::test_hosts
