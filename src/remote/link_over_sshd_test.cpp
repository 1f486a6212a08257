// The link against a real OpenSSH server in its own network namespace, with
// the scripted fake server installed on it by the real installer.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/test_repos.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_request.hpp"
#include "remote/request_checks_for_tests.hpp"
#include "remote/server_connection.hpp"

namespace tarn::remote::server_connection {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_hosts::SshdHost;
using test_hosts::wait_for;

using test_hosts::kDisconnectedText;

#define START_SSHD(host)         \
  TARN_NEED_PRIVATE_SSHD(true);  \
  auto host = SshdHost::start(); \
  ASSERT_TRUE(host) << "the private sshd did not start"

ConnectionStatus link_status_of(ConnectionSlot& slot) { return read_status(*slot.status).first; }

TEST(LinkOverSshd, ConnectsAndComesBackAfterACut) {
  START_SSHD(host);
  auto slot = host->slot();
  {
    test_hosts::StatusTrail trail(slot->status);
    auto link = connection_for_host(*slot, false);
    ASSERT_TRUE(link) << fmt_connection_error(link.error());
    ASSERT_TRUE(wait_for([&] { return trail.seen().back() == ConnectionStatus::Connected; }));
    EXPECT_EQ(trail.seen(), (std::vector{ConnectionStatus::Offline, ConnectionStatus::Connecting,
                                         ConnectionStatus::Connected}));
  }
  ASSERT_TRUE(host->sshd().cut());
  ASSERT_TRUE(wait_for([&] { return link_status_of(*slot) == ConnectionStatus::Offline; }, 10s))
      << "silence past the limit ends the link though ssh still runs";
  EXPECT_EQ(read_status(*slot->status).second, kDisconnectedText);
  ASSERT_TRUE(host->sshd().restore());

  test_hosts::StatusTrail trail(slot->status);
  auto back = connection_for_host(*slot, false);
  ASSERT_TRUE(back) << fmt_connection_error(back.error());
  ASSERT_TRUE(wait_for([&] { return trail.seen().back() == ConnectionStatus::Connected; }));
  EXPECT_EQ(trail.seen(), (std::vector{ConnectionStatus::Offline, ConnectionStatus::Reconnecting,
                                       ConnectionStatus::Connected}));
  EXPECT_EQ(host->logged("start").size(), 2u) << "the cached path is started again without installing";
}

TEST(LinkOverSshd, InstallUploadsOnceAndReplacesDamage) {
  START_SSHD(host);
  const fs::path build = *host->registry.resource_folder / "remote-server" / test_hosts::kX86Build;
  const fs::path target = test_hosts::installed_in(host->host_home(), build);
  ASSERT_TRUE(connect_now(*host->slot("6f1c2d3e-0000-4000-8000-000000000001")));
  ASSERT_TRUE(fs::exists(target)) << "installed under the session's HOME";
  const auto inode = test_hosts::inode_of(target);

  ASSERT_TRUE(connect_now(*host->slot("6f1c2d3e-0000-4000-8000-000000000002")));
  EXPECT_EQ(test_hosts::inode_of(target), inode) << "the second host only probes";

  test_support::write_file(target, "damaged");
  ASSERT_TRUE(connect_now(*host->slot("6f1c2d3e-0000-4000-8000-000000000003")));
  EXPECT_EQ(test_hosts::digest_of(target), test_hosts::digest_of(build));

  host->platform("Linux aarch64");
  auto arm = host->slot("6f1c2d3e-0000-4000-8000-000000000004");
  ASSERT_TRUE(connect_now(*arm));
  const fs::path arm_build = *host->registry.resource_folder / "remote-server" / test_hosts::kArmBuild;
  EXPECT_EQ(arm->cached_path, test_hosts::installed_in(host->host_home(), arm_build).string());
}

// The peak of this process's resident memory since the last call, in bytes.
std::size_t peak_memory_since_last() {
  std::size_t peak = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) peak = std::stoull(line.substr(6)) * 1024;
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak;
}

// A first install sends the whole build, which may be far larger than a
// stripped server (a debug build is over 100 MB): it goes in pieces, never
// whole in the desktop's memory, and arrives intact.
TEST(LinkOverSshd, ALargeBuildIsSentInPiecesAndArrivesWhole) {
  TARN_NEED_PRIVATE_SSHD(true);
  const fs::path builds = test_hosts::make_builds(true, false);
  const fs::path build = builds / "remote-server" / test_hosts::kX86Build;
  constexpr std::size_t kPadding = 96u << 20;
  {
    // Bytes after its end do not change what the program does.
    std::ofstream out(build, std::ios::binary | std::ios::app);
    const std::string block(1u << 20, '\0');
    for (std::size_t written = 0; written < kPadding; written += block.size()) out << block;
  }
  auto host = SshdHost::start(test_hosts::fast_timings(), builds);
  ASSERT_TRUE(host) << "the private sshd did not start";
  (void)peak_memory_since_last();
  const std::size_t before = peak_memory_since_last();
  auto slot = host->slot();
  ASSERT_TRUE(connect_now(*slot));
  const std::size_t during = peak_memory_since_last();
  EXPECT_LT(during, before + kPadding / 4) << "held " << (during - std::min(during, before)) << " bytes";
  EXPECT_EQ(slot->cached_path, test_hosts::installed_in(host->host_home(), build).string());
  EXPECT_EQ(test_hosts::digest_of(*slot->cached_path), test_hosts::digest_of(build));
}

// The tarn-server processes serving links on the host: run from under its
// HOME, with --stdio.
std::vector<pid_t> servers_on(const fs::path& home) {
  std::vector<pid_t> found;
  for (const auto& item : fs::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(item.path() / "cmdline", std::ios::binary);
    std::string program, first;
    if (std::getline(in, program, '\0') && std::getline(in, first, '\0') && first == "--stdio" &&
        program.starts_with(home.string() + "/")) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// Ended on its host, as a person ends a stuck server: the requests hanging
// there are answered at once with the lost link and none is run again, so
// the next server takes new requests at once.
TEST(LinkOverSshd, RequestsHangingOnAServerThatIsKilledAreAnsweredAtOnce) {
  TARN_NEED_PRIVATE_SSHD(true);
  auto host = SshdHost::start(test_hosts::fast_timings(), test_hosts::real_builds());
  ASSERT_TRUE(host) << "the private sshd did not start";
  const fs::path home = host->host_home();
  // The hanging programs outlive what ended their server.
  const std::shared_ptr<void> ends_them(nullptr, [&](void*) { test_support::kill_processes_with_env("HOME=" + home.string()); });
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "proj"));
  // A git that never answers once told to, as on a disk that stopped answering.
  test_support::write_file(home / "bin" / "git", "#!/bin/sh\n[ -e \"$HOME/hang\" ] || exec /usr/bin/git \"$@\"\n"
                                                 "echo hung >> \"$HOME/hung\"\nexec sleep 600\n");
  fs::permissions(home / "bin" / "git", fs::perms::owner_all);
  const auto hung = [&] { return test_support::read_file(home / "hung").size() / 5; };
  auto slot = host->slot();
  ASSERT_TRUE(connect_now(*slot));
  test_support::write_file(home / "hang", "");
  std::vector<std::future<std::string>> reads;
  for (std::size_t i = 0; i < kMaxPendingRequests; ++i) {
    reads.push_back(std::async(std::launch::async, [&] {
      auto read = call_value(*slot, remote_wire::Request{remote_wire::request::Inspect{repo.string()}});
      return read ? std::string("answered") : fmt_connection_error(read.error());
    }));
  }
  ASSERT_TRUE(wait_for([&] { return hung() == kMaxPendingRequests; }, 20s)) << hung();

  const auto servers = servers_on(home);
  ASSERT_EQ(servers.size(), 1u);
  ::kill(servers[0], SIGKILL);
  for (auto& read : reads) {
    ASSERT_EQ(read.wait_for(4s), std::future_status::ready) << "held past the lost link";
    EXPECT_EQ(read.get(), kDisconnectedText);
  }
  auto listed = call_value(*slot, test_hosts::terminal_list());
  EXPECT_TRUE(listed) << fmt_connection_error(listed.error());
  EXPECT_EQ(hung(), kMaxPendingRequests) << "a read ran again on the next server";
}

TEST(LinkOverSshd, ChangedHostKeyIsNamed) {
  START_SSHD(host);
  const std::string other = test_sshd::make_key(host->sshd().home() / "other_host");
  host->sshd().add_alias("changedkey", "[127.0.0.1]:" + std::to_string(host->sshd().port()) + " " + other,
                         host->sshd().user_key());
  auto slot = slot_for_host(host->registry, RemoteHost{"6f1c2d3e-0000-4000-8000-00000000000c", "Changed", "changedkey", {}});
  auto failed = connection_for_host(*slot, false);
  ASSERT_FALSE(failed);
  const std::string text = "The SSH host key changed. Verify its fingerprint outside Tarn before reconnecting";
  EXPECT_EQ(fmt_connection_error(failed.error()), text);
  EXPECT_EQ(read_status(*slot->status), std::pair(ConnectionStatus::Offline, std::optional(text)));
}

TEST(LinkOverSshd, DroppedRequestIsResentOnceWithItsId) {
  START_SSHD(host);
  test_hosts::expect_resend_with_the_same_id(*host);
}

TEST(LinkOverSshd, NewJournalRefusesTheResend) {
  START_SSHD(host);
  test_hosts::expect_no_resend_to_a_new_journal(*host);
}

TEST(LinkOverSshd, NinthPendingRequestIsRefused) {
  START_SSHD(host);
  test_hosts::expect_ninth_pending_refused(*host);
}

}  // namespace
}  // namespace tarn::remote::server_connection
