// Port previews over the fake server's echo tunnel: a local connection is
// carried to the host and back, a stopped preview gives its local port up,
// and a removed host takes its previews and its shell terminal with it.

#include "remote/previews.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "persistence/app_database.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_state.hpp"
#include "support/loopback_ports.hpp"
#include "support/temp_env.hpp"

namespace tarn::remote::preview {
namespace {

using namespace std::chrono_literals;
using test_hosts::ShellHost;
using test_hosts::wait_for;

// What comes back on `fd` until `size` bytes or the peer ends.
std::string read_some(int fd, std::size_t size) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  char buffer[256];
  while (got.size() < size) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// A host that never answers: its previews wait disconnected.
class AwayHost final : public PreviewTransport {
 public:
  std::expected<void, std::string> connect() override { return std::unexpected(std::string("The host is offline")); }
  bool is_alive() override { return false; }
  std::expected<TunnelEnds, std::string> open_tunnel(std::uint16_t) override {
    return std::unexpected(std::string("no link"));
  }
};

TEST(RemotePreviews, ALocalConnectionIsCarriedToTheHostAndStoppingFreesThePort) {
  ShellHost host;
  PreviewTable table({.pass = 10ms, .parked = 20ms, .retry = 200ms});
  auto started = start_preview(table, "h1", slot_transport(host.slot()), 8080);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->url, "http://127.0.0.1:" + std::to_string(started->local_port) + "/");
  ASSERT_TRUE(wait_for([&] { return preview_snapshot(table, started->id)->state == RemotePreviewState::Ready; }));
  auto again = start_preview(table, "h1", slot_transport(host.slot()), 8080);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, started->id) << "one preview per host and port";
  EXPECT_EQ(start_preview(table, "h1", slot_transport(host.slot()), 0).error(), "Choose a port from 1 to 65535");

  const int fd = test_support::connect_local(started->local_port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "ping", 4), 4);
  EXPECT_EQ(read_some(fd, 4), "ping") << "the fake host echoes the tunnel";
  ::close(fd);
  EXPECT_EQ(host.logged("tunnel"), std::vector<std::string>{"8080"});

  stop_preview(table, started->id);
  EXPECT_TRUE(list_previews(table).empty());
  EXPECT_EQ(preview_snapshot(table, started->id).error(), "That preview is closed");
  EXPECT_TRUE(wait_for([&] {
    const int late = test_support::connect_local(started->local_port);
    if (late >= 0) ::close(late);
    return late < 0;
  })) << "the local port is given up";
}

TEST(RemotePreviews, ARemovedHostTakesItsPreviewsAndShellWithIt) {
  const auto home = test_support::make_temp_dir("removed-host");
  auto db = persistence::open_app_database(home / "app.db");
  ASSERT_TRUE(db);
  auto state = new_remote_state(home, *db, std::nullopt);
  const std::string gone = "6f1c2d3e-0000-4000-8000-0000000000c1";
  const std::string kept = "6f1c2d3e-0000-4000-8000-0000000000c2";
  std::vector<std::string> sessions;
  for (const auto& host_id : {gone, kept}) {
    ASSERT_TRUE(start_preview(state->previews, host_id, std::make_shared<AwayHost>(), 3000));
    auto opened = host_terminals::open_remote_terminal(
        state->host_terminals, "host:" + host_id, {"/bin/sh", {"-c", "sleep 30"}, {{"PATH", "/usr/bin:/bin"}}}, 80,
        24, [](const host_terminals::RemoteTerminalEvent&) { return true; });
    ASSERT_TRUE(opened) << opened.error().text();
    sessions.push_back(*opened);
  }

  state->host_removed(gone);
  const auto left = list_previews(state->previews);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].host_id, kept);
  EXPECT_FALSE(host_terminals::find_remote_terminal(*state->host_terminals, sessions[0]));
  EXPECT_TRUE(host_terminals::find_remote_terminal(*state->host_terminals, sessions[1]));
  shutdown_remote(*state);
}

}  // namespace
}  // namespace tarn::remote::preview
