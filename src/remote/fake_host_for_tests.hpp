#pragma once
// Hosts for the link tests, with the scripted fake server as the build the
// desktop carries. A shell host runs each remote command right here through a
// stand-in `ssh` (client and host share one temporary HOME); the sshd host is
// the private OpenSSH server of local_sshd_test_support.hpp.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/agents/hook_files.hpp"
#include "core/release.hpp"
#include "remote/local_sshd_test_support.hpp"
#include "remote/server_connection.hpp"
#include "support/leftover_processes.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::remote::test_hosts {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using server_connection::ConnectionRegistry;
using server_connection::ConnectionSlot;
using server_connection::LinkTimings;

inline constexpr const char* kX86Build = "x86_64-unknown-linux-musl";
inline constexpr const char* kArmBuild = "aarch64-unknown-linux-musl";

/// Short waits, so a test sees pings, silence and back-off in well under a second or two.
inline LinkTimings fast_timings() {
  LinkTimings t;
  t.hello_timeout = 3s;
  t.ping_interval = 100ms;
  t.silence_limit = 700ms;
  t.backoff_offline = 400ms;
  t.backoff_unsupported = 1500ms;
  t.request_deadline = 8s;
  t.resend_window = 3s;
  t.resend_pause = 200ms;
  t.stream_budget = 500ms;
  t.tunnel_credit_wait = 300ms;
  return t;
}

/// Waits for `done` up to `limit`, looking every few milliseconds.
using test_support::wait_for;

/// A resource folder with the fake server as the x86-64 build and a copy
/// with a few more bytes (another digest, still runnable) as the ARM64 build.
inline fs::path make_builds(bool x86 = true, bool arm = true) {
  const fs::path folder = test_support::make_temp_dir("builds");
  const std::string bytes = test_support::read_file(test_support::fake_server_program());
  if (x86) test_support::write_file(folder / "remote-server" / kX86Build, bytes);
  if (arm) test_support::write_file(folder / "remote-server" / kArmBuild, bytes + "aarch64 build");
  return folder;
}

/// A resource folder with this build's real tarn-server as the x86-64 build.
inline fs::path real_builds() {
  const fs::path folder = test_support::make_temp_dir("real-builds");
  const fs::path build = folder / "remote-server" / kX86Build;
  test_support::write_file(build, test_support::read_file(test_support::server_program()));
  fs::permissions(build, fs::perms::owner_all);
  return folder;
}

inline std::string digest_of(const fs::path& file) { return tarn_core::agents::hook_files::sha256_hex(test_support::read_file(file)); }

/// Where the installer puts a build in `home`.
inline fs::path installed_in(const fs::path& home, const fs::path& build) {
  return home / ".tarn-server" / (std::string(tarn_core::release::kServerVersion) + "-" + digest_of(build)) /
         "tarn-server";
}

inline ino_t inode_of(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

/// Records each status a slot passes through, looking every millisecond.
class StatusTrail {
 public:
  explicit StatusTrail(std::shared_ptr<server_connection::StatusRecord> record) : record_(std::move(record)) {
    seen_.push_back(server_connection::read_status(*record_).first);
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto status = server_connection::read_status(*record_).first;
        {
          std::lock_guard lock(mutex_);
          if (seen_.empty() || seen_.back() != status) seen_.push_back(status);
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~StatusTrail() {
    stop_ = true;
    thread_.join();
  }
  std::vector<ConnectionStatus> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::shared_ptr<server_connection::StatusRecord> record_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<ConnectionStatus> seen_;
  std::thread thread_;
};

/// What both kinds of host give a test: the host's HOME (the fake server's
/// script and log live there), the alias and a registry with the builds.
class TestHost {
 public:
  virtual ~TestHost() = default;
  virtual const fs::path& host_home() const = 0;
  virtual std::string alias() const = 0;

  ConnectionRegistry registry;

  void script(const std::string& lines) { test_support::write_file(host_home() / "fake-peer", lines); }
  std::string log() const { return test_support::read_file(host_home() / "fake-peer.log"); }
  /// The lines of the log that begin with `word`.
  std::vector<std::string> logged(const std::string& word) const {
    std::vector<std::string> lines;
    const std::string text = log();
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(word + " ")) lines.push_back(line.substr(word.size() + 1));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }
  /// Makes `uname -s -m` on the host answer `text`.
  void platform(const std::string& text) {
    const fs::path fake = host_home() / "bin" / "uname";
    test_support::write_file(fake, "#!/bin/sh\necho '" + text + "'\n");
    fs::permissions(fake, fs::perms::owner_all);
  }
  std::shared_ptr<ConnectionSlot> slot(const std::string& id = "6f1c2d3e-0000-4000-8000-00000000000a",
                                       std::optional<std::string> server_directory = std::nullopt) {
    return server_connection::slot_for_host(registry, RemoteHost{id, "Test host", alias(), server_directory});
  }

 protected:
  void set_up(fs::path builds, LinkTimings timings) {
    registry.resource_folder = std::move(builds);
    registry.timings = timings;
  }
};

/// Remote commands run here: the stand-in `ssh` runs its last argument with sh.
class ShellHost final : public TestHost {
 public:
  explicit ShellHost(LinkTimings timings = fast_timings(), fs::path builds = make_builds())
      : home_(test_support::make_temp_dir("shell-host")) {
    const fs::path bin = home_ / "bin";
    test_support::write_file(bin / "ssh", "#!/bin/sh\nfor last; do :; done\nexec sh -c \"$last\"\n");
    fs::permissions(bin / "ssh", fs::perms::owner_all);
    path_ = bin.string() + ":" + std::getenv("PATH");
    home_env_ = std::make_unique<test_support::ScopedEnv>("HOME", home_.c_str());
    path_env_ = std::make_unique<test_support::ScopedEnv>("PATH", path_.c_str());
    runtime_env_ = std::make_unique<test_support::ScopedEnv>("XDG_RUNTIME_DIR", nullptr);
    set_up(std::move(builds), timings);
  }
  ~ShellHost() override {
    server_connection::close_all_connections(registry);
    // The host's terminal daemon and the shells in it outlive the link by design.
    test_support::kill_processes_with_env("HOME=" + home_.string());
  }
  const fs::path& host_home() const override { return home_; }
  std::string alias() const override { return "shellhost"; }

 private:
  fs::path home_;
  std::string path_;
  std::unique_ptr<test_support::ScopedEnv> home_env_, path_env_, runtime_env_;
};

/// The private sshd in its own network namespace; sessions get their own HOME.
class SshdHost final : public TestHost {
 public:
  /// None when this machine cannot run one.
  static std::unique_ptr<SshdHost> start(LinkTimings timings = fast_timings(), fs::path builds = make_builds()) {
    const fs::path session_home = test_support::make_temp_dir("sshd-host");
    auto sshd = test_sshd::LocalSshd::start({.own_network = true, .session_home = session_home});
    if (!sshd) return nullptr;
    return std::unique_ptr<SshdHost>(new SshdHost(std::move(sshd), session_home, timings, std::move(builds)));
  }
  ~SshdHost() override { server_connection::close_all_connections(registry); }
  const fs::path& host_home() const override { return session_home_; }
  std::string alias() const override { return "sshdhost"; }
  test_sshd::LocalSshd& sshd() { return *sshd_; }

 private:
  SshdHost(std::unique_ptr<test_sshd::LocalSshd> sshd, fs::path session_home, LinkTimings timings, fs::path builds)
      : sshd_(std::move(sshd)), session_home_(std::move(session_home)) {
    sshd_->add_alias("sshdhost", sshd_->known_line() + "\n", sshd_->user_key());
    home_env_ = std::make_unique<test_support::ScopedEnv>("HOME", sshd_->home().c_str());
    path_ = sshd_->client_path();
    path_env_ = std::make_unique<test_support::ScopedEnv>("PATH", path_.c_str());
    agent_env_ = std::make_unique<test_support::ScopedEnv>("SSH_AUTH_SOCK", nullptr);
    set_up(std::move(builds), timings);
  }
  std::unique_ptr<test_sshd::LocalSshd> sshd_;
  fs::path session_home_;
  std::string path_;
  std::unique_ptr<test_support::ScopedEnv> home_env_, path_env_, agent_env_;
};

}  // namespace tarn::remote::test_hosts
