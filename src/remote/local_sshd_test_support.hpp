#pragma once
// A private OpenSSH server on loopback for tests: its own config, host key and
// authorized key under a temporary folder, in its own mount namespace (it
// needs /run/sshd), never touching this machine's ssh configuration. The
// client side gets a temporary HOME whose ~/.ssh/config names the aliases;
// the client reads the passwd home, so a stand-in `ssh` first on PATH passes
// that config with -F.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "support/loopback_ports.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

/// What a private sshd needs: each missing program fails the test; not being
/// root skips it, except in CI. With `own_network` it also needs nsenter and ip.
#define TARN_NEED_PRIVATE_SSHD(own_network)                                    \
  TARN_NEED_PROGRAMS("/usr/sbin/sshd", "ssh", "ssh-keygen", "unshare");        \
  if (own_network) {                                                           \
    TARN_NEED_PROGRAMS("nsenter", "ip");                                       \
  }                                                                            \
  TARN_NEED_ROOT()

namespace tarn::remote::test_sshd {

namespace fs = std::filesystem;
namespace process = tarn_core::process;

// Makes an ed25519 key pair at `path`; answers the public line.
inline std::string make_key(const fs::path& path) {
  process::Command keygen{.program = "ssh-keygen", .args = {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", path.string()}};
  auto made = process::run(keygen);
  if (!made || !made->success()) return {};
  return test_support::read_file(path.string() + ".pub");
}

struct SshdOptions {
  // Its own network namespace with only loopback, reached by the client
  // through nsenter, so a test can cut and restore the link.
  bool own_network = false;
  // Sessions get this HOME instead of the account's, and a PATH that starts
  // with its "bin" folder: nothing lands in the real home of the account.
  std::optional<fs::path> session_home;
};

class LocalSshd {
 public:
  /// None when this machine cannot run one (no sshd, not root).
  static std::unique_ptr<LocalSshd> start(SshdOptions options = {}) {
    if (!fs::exists("/usr/sbin/sshd") || ::geteuid() != 0 || !process::on_path("ssh-keygen") ||
        !process::on_path("unshare") || (options.own_network && (!process::on_path("nsenter") || !process::on_path("ip")))) {
      return nullptr;
    }
    auto sshd = std::unique_ptr<LocalSshd>(new LocalSshd());
    sshd->options_ = std::move(options);
    if (!sshd->launch()) return nullptr;
    return sshd;
  }

  /// Takes loopback down inside the server's namespace: packets are lost, no one is told.
  bool cut() { return set_loopback("down"); }
  /// Brings it back; connections that lived through the cut carry on.
  bool restore() { return set_loopback("up"); }
  ~LocalSshd() {
    if (child_.pid() > 0) {
      child_.kill(SIGKILL);
      (void)child_.wait();
    }
  }

  int port() const { return port_; }
  const fs::path& home() const { return home_; }
  const std::string& host_key() const { return host_key_; }
  const fs::path& user_key() const { return user_key_; }

  /// Adds `alias` to the client config with its own known_hosts text and key.
  void add_alias(const std::string& alias, const std::string& known_hosts, const fs::path& identity) {
    const fs::path known = home_ / ".ssh" / ("known_hosts_" + alias);
    test_support::write_file(known, known_hosts);
    config_ += "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
               "\n  User root\n  IdentityFile " + identity.string() + "\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
               known.string() + "\n  GlobalKnownHostsFile /dev/null\n";
    test_support::write_file(home_ / ".ssh" / "config", config_);
  }
  /// The known_hosts line that trusts this server.
  std::string known_line() const { return "[127.0.0.1]:" + std::to_string(port_) + " " + host_key_; }
  /// A PATH with the stand-in `ssh` first.
  std::string client_path() const { return (home_ / "bin").string() + ":" + std::getenv("PATH"); }

 private:
  LocalSshd() = default;

  bool launch() {
    root_ = test_support::make_temp_dir("sshd");
    home_ = root_ / "home";
    fs::create_directories(home_ / ".ssh");
    fs::create_directories(home_ / "bin");
    host_key_ = make_key(root_ / "host_key");
    user_key_ = home_ / ".ssh" / "id_ed25519";
    const std::string user_public = make_key(user_key_);
    if (host_key_.empty() || user_public.empty()) return false;
    if (host_key_.ends_with('\n')) host_key_.pop_back();
    test_support::write_file(root_ / "authorized_keys", user_public);
    const auto real_ssh = process::find_on_path("ssh");
    if (!real_ssh) return false;
    // The netns path is filled in once the server runs.
    const std::string enter = options_.own_network ? "nsenter --net=\"$(cat " + (root_ / "netns").string() + ")\" " : "";
    test_support::write_file(home_ / "bin" / "ssh", "#!/bin/sh\nexec " + enter + real_ssh->string() +
                                                        " -F \"$HOME/.ssh/config\" \"$@\"\n");
    fs::permissions(home_ / "bin" / "ssh", fs::perms::owner_all);
    // In a network namespace of its own no other program can hold the port.
    // On this machine's loopback another may take the one found free before
    // the server binds it: then the start is tried again on another.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = options_.own_network ? 2222 : test_support::unused_port();
      switch (serve()) {
        case Served::Listening: return true;
        case Served::PortTaken: continue;
        case Served::Failed: return false;
      }
    }
    return false;
  }

  enum class Served { Listening, PortTaken, Failed };

  Served serve() {
    std::string session;
    if (options_.session_home) {
      fs::create_directories(*options_.session_home / "bin");
      session = "SetEnv HOME=" + options_.session_home->string() + " PATH=" + (*options_.session_home / "bin").string() +
                ":/usr/local/bin:/usr/bin:/bin\n";
    }
    test_support::write_file(root_ / "sshd_config",
                             "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                 (root_ / "host_key").string() + "\nPidFile none\nAuthorizedKeysFile " +
                                 (root_ / "authorized_keys").string() +
                                 "\nStrictModes no\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\nUsePAM no\n" + session);
    const fs::path log = root_ / "sshd.log";
    fs::remove(log);
    const std::string loopback = options_.own_network ? "ip link set lo up && " : "";
    std::vector<std::string> args = {"-m"};
    if (options_.own_network) args.emplace_back("-n");
    for (const char* arg : {"--propagation", "private", "sh", "-c"}) args.emplace_back(arg);
    args.push_back(loopback + "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && exec "
                   "/usr/sbin/sshd -D -E " + log.string() + " -f " + (root_ / "sshd_config").string());
    process::Command command{.program = "unshare", .args = std::move(args)};
    auto child = process::spawn(command, {.in = process::Stdio::Null, .out = process::Stdio::Null,
                                          .err = process::Stdio::Null});
    if (!child) return Served::Failed;
    child_ = std::move(*child);
    netns_ = "/proc/" + std::to_string(child_.pid()) + "/ns/net";
    test_support::write_file(root_ / "netns", netns_);
    // The server itself listens, seen in its own namespace: not whatever answers on the port.
    const bool listening = test_support::wait_for(
        [&] {
          auto done = child_.try_wait();
          return !done || *done || test_support::listening_ports(child_.pid()).contains(port_);
        },
        std::chrono::seconds(10));
    if (listening && test_support::listening_ports(child_.pid()).contains(port_)) return Served::Listening;
    child_.kill(SIGKILL);
    (void)child_.wait();
    const bool taken = test_support::read_file(log).find("Address already in use") != std::string::npos;
    return taken && !options_.own_network ? Served::PortTaken : Served::Failed;
  }

  bool set_loopback(const char* state) {
    if (!options_.own_network) return false;
    process::Command command{.program = "nsenter", .args = {"--net=" + netns_, "ip", "link", "set", "lo", state}};
    auto ran = process::run(command);
    return ran && ran->success();
  }

  SshdOptions options_;
  std::string netns_;
  fs::path root_;
  fs::path home_;
  std::string host_key_;
  fs::path user_key_;
  std::string config_;
  int port_ = 0;
  process::Child child_;
};

}  // namespace tarn::remote::test_sshd
