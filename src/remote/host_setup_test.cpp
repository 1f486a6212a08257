// Host setup against a host made of fakes: the setup script runs through a
// stand-in ssh inside bubblewrap, where /usr/bin holds fake package managers,
// sudo, git and gh over the real tools, /etc/os-release names the system and
// /run is empty. Nothing is installed for real.

#include "remote/host_setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "remote/local_sshd_test_support.hpp"
#include "remote/server_install.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"
#include "support/machine_needs.hpp"

namespace tarn::remote::host_setup {
namespace {

namespace fs = std::filesystem;
using P = HostSetupPackage;
using S = RequirementState;
using R = HostSetupResult;

// Logs its arguments, then acts on them. The empty loop leaves the final argument in `last`, which
// is how an update is recognised; with the update-fails file present it exits with 100. An install
// writes a git that prints 2.39.2 or an empty gh into /mnt/host, so the script's second look at
// the tools finds them ready. Options fall through the inner case unnoticed.
constexpr const char* kFakeAptGet = R"(#!/bin/sh
echo "apt-get $*" >> /mnt/host/calls
for last; do :; done
if [ "$last" = update ] && [ -e /mnt/host/update-fails ]; then exit 100; fi
case " $* " in *" install "*) ;; *) exit 0 ;; esac
for p; do
  case $p in
    git) printf '#!/bin/sh\necho git version 2.39.2\n' > /mnt/host/git; chmod +x /mnt/host/git ;;
    gh) printf '#!/bin/sh\n' > /mnt/host/gh; chmod +x /mnt/host/gh ;;
  esac
done
)";
// Logs its call and installs nothing. The check looks for an executable file at the manager's path
// without running it, so being there is enough.
constexpr const char* kFakeDnf = "#!/bin/sh\necho \"dnf $*\" >> /mnt/host/calls\n";
// Asks once for the password "secret" on the terminal, as sudo does.
constexpr const char* kFakeSudo = R"(#!/bin/sh
echo "sudo $*" >> /mnt/host/calls
if [ "$1" = -n ]; then quiet=1; shift; fi
if [ "$1" = -- ]; then shift; fi
if [ -e /mnt/host/sudo-asks ] && [ ! -e /mnt/host/sudo-passed ]; then
  if [ -n "$quiet" ]; then echo "sudo: a password is required" >&2; exit 1; fi
  # The terminal is raw, as the desktop's ssh leaves it: sudo reads a line either way.
  modes=$(stty -g < /dev/tty)
  # Line mode before the prompt, as sudo does: what is typed once it shows is read as a line.
  stty -echo icanon icrnl < /dev/tty
  printf '[sudo] password for tester: ' > /dev/tty
  IFS= read -r typed < /dev/tty || exit 1
  stty "$modes" < /dev/tty
  if [ "$typed" != secret ]; then echo 'sudo: 1 incorrect password attempt' > /dev/tty; exit 1; fi
  : > /mnt/host/sudo-passed
fi
exec "$@"
)";

// The defaults describe Debian with git 2.39.2, no gh and a root login, which a check reports as
// ready, missing, apt, root, checked. Tests name just what differs, and designated initializers
// must follow the order of these fields.
struct HostOptions {
  std::string os_release = "PRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian\n";
  std::optional<std::string> git_version = "git version 2.39.2";  // none: no git
  bool gh = false;
  // When false, the sandbox gets its own user namespace with uid 1000, so `id -u` no longer prints
  // 0 and the script goes on to look for sudo.
  bool root = true;
  bool sudo = false;
  // Puts the fake sudo in place even when `sudo` is false. It then refuses `-n` until the password
  // was typed once, which the script reports as sudo_prompt.
  bool sudo_asks = false;
  // The constructor removes dnf, dnf5 and yum in any case; this puts dnf5 alone back, so the
  // script has to reach the second path of its dnf search.
  bool dnf5_only = false;
  bool ostree = false;
};

// Where the host's os-release really lives: Debian's /etc/os-release is a link,
// and Bubblewrap refuses to mount over a link.
fs::path os_release_target() {
  // The error code form does not throw: if the path cannot be resolved, the plain one is used.
  std::error_code error;
  fs::path target = fs::canonical("/etc/os-release", error);
  return error ? fs::path("/etc/os-release") : target;
}

// One fake host; `ssh ALIAS CMD` runs CMD with sh inside its sandbox.
class SetupHost {
 public:
  // Builds a directory that will cover /usr/bin, a writable directory for the host's state, and an
  // ssh program that enters the sandbox. PATH leads to that ssh for as long as this object lives,
  // so hosts must not overlap in a test.
  explicit SetupHost(const HostOptions& options) : root_(test_support::make_temp_dir("setup-host")) {
    const fs::path bin = root_ / "usr-bin";
    fs::create_directories(bin);
    fs::create_directories(host());
    for (const auto& entry : fs::directory_iterator("/usr/bin")) {
      // These links lead nowhere outside the sandbox. Inside it the real /usr/bin is mounted at
      // /mnt/realbin, which keeps sh, sed, id and the rest usable although /usr/bin itself is
      // covered.
      fs::create_symlink("/mnt/realbin/" + entry.path().filename().string(), bin / entry.path().filename());
    }
    const auto fake = [&](const std::string& name, const std::string& text) {
      // The name may already be a link to the real tool; without removing it, the write would
      // follow the link instead of creating a file here.
      fs::remove(bin / name);
      test_support::write_file(bin / name, text);
      fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    };
    // Both links point into the writable host directory. While the target is absent the link
    // dangles and `command -v` finds nothing, so the tool counts as missing; once the fake apt-get
    // writes the target, the tool appears without any change to the read-only /usr/bin.
    for (const char* tool : {"git", "gh"}) {
      fs::remove(bin / tool);
      fs::create_symlink(std::string("/mnt/host/") + tool, bin / tool);
    }
    // Removed first so that a machine that has sudo itself still gives a host without it when
    // neither option is set.
    fs::remove(bin / "sudo");
    if (options.sudo || options.sudo_asks) fake("sudo", kFakeSudo);
    if (options.sudo_asks) test_support::write_file(host() / "sudo-asks", "");
    // Present on every fake host, the Fedora ones included, so a case that expects no manager also
    // shows that the system family decides and not the mere presence of apt-get.
    fake("apt-get", kFakeAptGet);
    for (const char* other : {"dnf", "dnf5", "yum"}) fs::remove(bin / other);
    if (options.dnf5_only) fake("dnf5", kFakeDnf);
    // The version sits between single quotes in the generated script, so it must not contain one
    // itself.
    if (options.git_version) set_git("#!/bin/sh\necho '" + *options.git_version + "'\n");
    if (options.gh) test_support::write_file(host() / "gh", "#!/bin/sh\n");
    // The execute bit is what makes `command -v` accept the file. The script never runs gh, so an
    // empty program will do.
    if (options.gh) fs::permissions(host() / "gh", fs::perms::owner_all);
    test_support::write_file(root_ / "os-release", options.os_release);
    test_support::write_file(root_ / "empty", "");

    // bwrap applies its mounts in the order given. The tmpfs on /mnt has to come before
    // /mnt/realbin and /mnt/host, or it would hide them, and `--dev-bind / /` comes first as the
    // base for the others while keeping /dev/tty usable for the sudo prompt.
    std::string sandbox = "exec /usr/bin/bwrap --dev-bind / / --tmpfs /mnt --ro-bind /usr/bin /mnt/realbin --bind " +
                          host().string() + " /mnt/host --ro-bind " + bin.string() + " /usr/bin --ro-bind " +
                          (root_ / "os-release").string() + " " + os_release_target().string() + " --tmpfs /run";
    // Must follow `--tmpfs /run` at the end of the string above, since that mount would otherwise
    // cover the marker file.
    if (options.ostree) sandbox += " --ro-bind " + (root_ / "empty").string() + " /run/ostree-booted";
    if (!options.root) sandbox += " --unshare-user --uid 1000 --gid 1000";
    // The fake ssh logs its arguments outside the host directory, ignores the options and the
    // alias, and hands its last argument to sh in the sandbox, as a real host would hand the
    // remote command to the login shell.
    test_support::write_file(root_ / "client" / "ssh",
                             "#!/bin/sh\necho \"$*\" >> " + (root_ / "ssh-calls").string() +
                                 "\nfor last; do :; done\n" + sandbox + " sh -c \"$last\"\n");
    fs::permissions(root_ / "client" / "ssh", fs::perms::owner_all);
    // The client directory comes first so that "ssh" resolves to the fake. path_ is declared
    // before path_env_, so PATH is restored before the string goes away.
    path_ = (root_ / "client").string() + ":/usr/bin:/bin";
    path_env_ = std::make_unique<test_support::ScopedEnv>("PATH", path_.c_str());
  }

  // The sandbox sees this directory as /mnt/host, so a test can plant flag files in it beforehand
  // and look at the outcome afterwards.
  fs::path host() const { return root_ / "host"; }
  // Works after construction too, because the link in the fake /usr/bin already points at this
  // file.
  void set_git(const std::string& script) {
    test_support::write_file(host() / "git", script);
    fs::permissions(host() / "git", fs::perms::owner_all);
  }
  // The file appears with the first fake that logs something. Tests that expect no calls compare
  // with "", counting on an absent file to read as empty.
  std::string calls() const { return test_support::read_file(host() / "calls"); }
  bool contacted() const { return fs::exists(root_ / "ssh-calls"); }

 private:
  fs::path root_;
  std::string path_;
  std::unique_ptr<test_support::ScopedEnv> path_env_;
};

// Root is needed because a host with `root` set gets no user namespace: `id -u` inside then prints
// the uid of the test process, which must be 0.
#define NEEDS_SANDBOX()                \
  TARN_NEED_PROGRAMS("/usr/bin/bwrap"); \
  TARN_NEED_ROOT()

// Takes its values in the order of the script's report line, so an expectation reads like the line
// itself.
HostSetupReport report(S git, S gh, std::optional<HostSetupManager> manager, HostSetupPrivilege privilege, R result) {
  return HostSetupReport{git, gh, manager, privilege, result};
}

// The git versions lie on both sides of the 2.25 limit: 2.17.1 is outdated and 2.25.1 is ready.
// Where no manager is expected the privilege is Manual although the login is root, since the
// script does not look for rights it could not use.
TEST(HostSetup, ChecksReportToolsManagerAndPrivilege) {
  NEEDS_SANDBOX();
  struct Case {
    const char* name;
    HostOptions options;
    HostSetupReport expected;
  };
  // Takes the options by value and replaces the system alone, so a case can still choose git and
  // gh.
  const auto ubuntu = [](HostOptions o) {
    o.os_release = "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n";
    return o;
  };
  const std::vector<Case> cases = {
      {"debian as root", {}, report(S::Ready, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::Root, R::Checked)},
      {"old git on ubuntu", ubuntu({.git_version = "git version 2.17.1", .gh = true}),
       report(S::Outdated, S::Ready, HostSetupManager::Apt, HostSetupPrivilege::Root, R::Checked)},
      {"git 2.25.1", ubuntu({.git_version = "git version 2.25.1"}),
       report(S::Ready, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::Root, R::Checked)},
      {"no git, sudo without password", {.git_version = std::nullopt, .root = false, .sudo = true},
       report(S::Missing, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::Sudo, R::Checked)},
      {"sudo that asks", {.root = false, .sudo_asks = true},
       report(S::Ready, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::SudoPrompt, R::Checked)},
      {"no sudo at all", {.root = false},
       report(S::Ready, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::Manual, R::Checked)},
      {"fedora with dnf5 only", {.os_release = "ID=fedora\n", .dnf5_only = true},
       report(S::Ready, S::Missing, HostSetupManager::Dnf, HostSetupPrivilege::Root, R::Checked)},
      {"fedora without a manager", {.os_release = "ID=\"fedora\"\n"},
       report(S::Ready, S::Missing, std::nullopt, HostSetupPrivilege::Manual, R::Checked)},
      {"image-based system", {.ostree = true},
       report(S::Ready, S::Missing, std::nullopt, HostSetupPrivilege::Manual, R::Checked)},
      {"unknown family", {.os_release = "ID=plan9\nID_LIKE=\"bell labs\"\n"},
       report(S::Ready, S::Missing, std::nullopt, HostSetupPrivilege::Manual, R::Checked)},
  };
  for (const auto& c : cases) {
    // Built anew for each case, which restores PATH and drops the previous host's state before the
    // next one starts.
    SetupHost host(c.options);
    auto got = run_setup_script("fakehost", {}, kCheckLimit);
    // The message is evaluated only if the assertion fails, so error() is not called on a result
    // that holds a report.
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(HostSetup, BrokenGitIsUnavailableAndNeverInstalled) {
  NEEDS_SANDBOX();
  SetupHost host({});
  // A git that is found but exits with 1 is unavailable. Only missing and outdated tools enter the
  // script's list, so the list stays empty, the manager is not called and the result stays at
  // checked although an install was asked for.
  host.set_git("#!/bin/sh\nexit 1\n");
  auto got = run_setup_script("fakehost", {P::Git}, kInstallLimit);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, report(S::Unavailable, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::Root, R::Checked));
  EXPECT_EQ(host.calls(), "") << "nothing ready or unavailable is installed";
}

TEST(HostSetup, InstallRunsTheManagerThroughSudoAndChecksAgain) {
  NEEDS_SANDBOX();
  SetupHost host({.git_version = "git version 2.17.1", .root = false, .sudo = true});
  auto got = run_setup_script("fakehost", {P::Git, P::Gh}, kInstallLimit);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, report(S::Ready, S::Ready, HostSetupManager::Apt, HostSetupPrivilege::Sudo, R::Installed));
  const std::string opts = "-o Acquire::Retries=1 -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20";
  // Each administrative command shows up twice, once from the fake sudo and once from the apt-get
  // it starts; the env in between is the real one and logs nothing. The probe with /usr/bin/true
  // stands there once because the second look covers the tools and not the privilege.
  EXPECT_EQ(host.calls(),
            "sudo -n /usr/bin/true\n"
            "sudo -n -- /usr/bin/env DEBIAN_FRONTEND=noninteractive /usr/bin/apt-get " + opts +
                " -o APT::Update::Error-Mode=any update\n"
                "apt-get " + opts + " -o APT::Update::Error-Mode=any update\n"
                "sudo -n -- /usr/bin/env DEBIAN_FRONTEND=noninteractive /usr/bin/apt-get -o DPkg::Lock::Timeout=15 " +
                opts + " --no-install-recommends -y install git gh\n"
                "apt-get -o DPkg::Lock::Timeout=15 " + opts + " --no-install-recommends -y install git gh\n");
}

TEST(HostSetup, InstallOutcomesThatAreNoErrors) {
  NEEDS_SANDBOX();
  {
    // This host reports sudo_prompt, which in plain install mode ends in manual_required before
    // the manager is started. The probe is therefore the one call in the log.
    SetupHost host({.git_version = std::nullopt, .root = false, .sudo_asks = true});
    auto got = run_setup_script("fakehost", {P::Git}, kInstallLimit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->result, R::ManualRequired);
    EXPECT_EQ(host.calls(), "sudo -n /usr/bin/true\n") << "a password prompt is never met without a terminal";
  }
  {
    // With both tools ready, the list of wanted tools is empty and the result stays at checked
    // rather than installed.
    SetupHost host({.gh = true});
    auto got = run_setup_script("fakehost", {P::Gh, P::Git}, kInstallLimit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->result, R::Checked) << "everything asked for is ready";
    EXPECT_EQ(host.calls(), "");
  }
  {
    SetupHost host({.git_version = std::nullopt});
    // The fake update exits with 100, and the script joins update and install with `&&`, so the
    // install is skipped. The tools are looked up again even then, which is why git is still
    // reported missing.
    test_support::write_file(host.host() / "update-fails", "");
    auto got = run_setup_script("fakehost", {P::Git}, kInstallLimit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, report(S::Missing, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::Root, R::InstallFailed));
    EXPECT_EQ(host.calls().find("install git"), std::string::npos) << "no install after a failed update";
  }
}

TEST(HostSetup, RefusalsAndFailures) {
  NEEDS_SANDBOX();
  SetupHost host({});
  // Covers both ends of the rule: no tool at all, three entries, and two entries that name the
  // same tool.
  for (const auto& packages : std::vector<std::vector<P>>{{}, {P::Git, P::Gh, P::Git}, {P::Git, P::Git}}) {
    EXPECT_EQ(remote_host_setup_install("fakehost", packages), std::unexpected("Choose the tools to install first."));
  }
  EXPECT_FALSE(host.contacted()) << "the package rule runs before ssh";
  {
    // The guard is held by the test itself, so the refusal does not depend on the timing of a real
    // installation. It ends with this block, and the next install must go through.
    auto held = InstallGuard::take();
    ASSERT_TRUE(held);
    EXPECT_EQ(remote_host_setup_install("fakehost", {P::Gh}),
              std::unexpected("Another host installation is still running."));
  }
  EXPECT_TRUE(remote_host_setup_install("fakehost", {P::Gh})) << "the guard is released with its holder";

  // `git --version` now sleeps for 5 seconds, far beyond the 400 ms limit, so the run is cut short
  // while reading the tool states. This comes last because any later run on this host would hang
  // in the same place.
  host.set_git("#!/bin/sh\nexec sleep 5\n");
  EXPECT_EQ(run_setup_script("fakehost", {}, std::chrono::milliseconds(400)),
            std::unexpected("Host setup could not finish. Check again before retrying."));
}

TEST(HostSetup, ReportLineRules) {
  const std::string line = "TARN_HOST_SETUP_V3 ready missing none manual checked";
  const auto expected = report(S::Ready, S::Missing, std::nullopt, HostSetupPrivilege::Manual, R::Checked);
  // The carriage return before the newline is accepted as well, and the word none becomes an empty
  // manager.
  EXPECT_EQ(parse_report("Welcome to the build box!\n\n" + line + "\r\n"), expected) << "a banner is passed over";
  // Even two identical lines are refused: the parser does not choose between reports.
  EXPECT_EQ(parse_report("x\n" + line + "\n" + line + "\n"), std::nullopt) << "two report lines";
  // In turn: a word too few, a word too many, a capital letter, the JSON spelling sudoPrompt where
  // the script writes sudo_prompt, the marker alone, and no marker.
  for (const char* bad : {"TARN_HOST_SETUP_V3 ready missing none manual",
                          "TARN_HOST_SETUP_V3 ready missing none manual checked extra",
                          "TARN_HOST_SETUP_V3 Ready missing none manual checked",
                          "TARN_HOST_SETUP_V3 ready missing apt sudoPrompt checked", "TARN_HOST_SETUP_V3",
                          "no report at all"}) {
    EXPECT_EQ(parse_report(std::string(bad) + "\n"), std::nullopt) << bad;
  }
  // A run of blanks and tabs separates words like a single space, and the line needs no newline at
  // its end.
  EXPECT_EQ(parse_report("TARN_HOST_SETUP_V3 \t ready missing apt sudo_prompt install_failed"),
            report(S::Ready, S::Missing, HostSetupManager::Apt, HostSetupPrivilege::SudoPrompt, R::InstallFailed));
  // The report line is well formed here, but the byte 0xff can never occur in UTF-8, and it spoils
  // the whole output although it stands on another line.
  EXPECT_EQ(parse_report(std::string("TARN_HOST_SETUP_V3 ready missing none manual checked\n\xff\n")), std::nullopt);
}

TEST(HostSetup, InteractiveCommandCarriesTheScriptAsOneQuotedArgument) {
  test_support::ScopedEnv stray("TARN_STRAY_SETTING", "1");
  auto command = interactive_install_command("buildbox", {P::Gh});
  ASSERT_TRUE(command) << command.error();
  const auto& args = command->args;
  // Checked before the iterator arithmetic below, which would otherwise step in front of the first
  // argument.
  ASSERT_GE(args.size(), 8u);
  // The seven arguments before the script. `-tt` forces a terminal on the host, which sudo needs
  // for its prompt, `-e none` turns off ssh's escape character so that typed text passes
  // unchanged, and `--` ends the options before the alias.
  EXPECT_EQ(std::vector<std::string>(args.end() - 8, args.end() - 1),
            (std::vector<std::string>{"-o", "ClearAllForwardings=yes", "-tt", "-e", "none", "--", "buildbox"}));
  EXPECT_TRUE(args.back().starts_with("exec sh -c 'LC_ALL=C"));
  // The word after the quoted script becomes $0 of `sh -c`. Without it install_interactive would
  // land there and the script would take gh for its mode.
  EXPECT_TRUE(args.back().ends_with("' tarn-setup install_interactive gh"));
  const auto has = [&](std::string_view name) {
    return std::any_of(command->env.begin(), command->env.end(), [&](const auto& v) { return v.first == name; });
  };
  EXPECT_TRUE(has("HOME"));
  EXPECT_FALSE(has("TARN_STRAY_SETTING")) << "ssh gets only the variables every ssh run gets";
  EXPECT_EQ(interactive_install_command("bad alias", {P::Gh}).error(), ssh::kAliasMessage);
  EXPECT_EQ(interactive_install_command("buildbox", {}).error(), "Choose the tools to install first.");
}

// An install terminal as the view sees it, acknowledging what it has drawn.
class InstallScreen {
 public:
  InstallScreen() : table_(std::make_shared<host_terminals::RemoteTerminalRegistry>()) {}

  std::expected<std::string, std::string> open(std::string_view alias, const std::vector<P>& packages) {
    // The sink writes text_, seq_ and exit_ while the test waits for them, so both sides take
    // mutex_. An event that is neither Data nor Exit would make std::get throw.
    auto opened = open_install_terminal(table_, alias, packages, 80, 24, [this](const auto& event) {
      std::lock_guard lock(mutex_);
      if (const auto* data = std::get_if<host_terminals::event::Data>(&event)) {
        text_.append(data->bytes.begin(), data->bytes.end());
        seq_ = data->seq;
      } else {
        exit_ = std::get<host_terminals::event::Exit>(event);
      }
      return true;
    });
    // A refused open keeps the earlier id. The password test relies on this: it tries a second
    // open while the first session is still running, and acknowledgements must keep going to that
    // session.
    if (opened) id_ = *opened;
    return opened;
  }
  bool shows(std::string_view text) {
    return test_support::wait_for([&] {
      // Called before the lock is taken, because acknowledge() locks mutex_ itself and a
      // std::mutex cannot be locked twice by one thread.
      acknowledge();
      std::lock_guard lock(mutex_);
      return text_.find(text) != std::string::npos;
    });
  }
  std::optional<std::uint32_t> exit_code() {
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
    // return. After a timeout the caller gets nullopt, as it does for an exit without a code.
    EXPECT_TRUE(test_support::wait_for([&] {
      acknowledge();
      std::lock_guard lock(mutex_);
      return exit_.has_value();
    })) << text();
    std::lock_guard lock(mutex_);
    return exit_ ? exit_->code : std::nullopt;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  host_terminals::RemoteTerminalRegistry& table() { return *table_; }
  const std::string& id() const { return id_; }

 private:
  // Copies the number under the lock and calls the registry after releasing it, so the sink can
  // take mutex_ in the meantime. Zero means no data has arrived and there is nothing to
  // acknowledge.
  void acknowledge() {
    std::uint32_t seq = 0;
    {
      std::lock_guard lock(mutex_);
      seq = seq_;
    }
    if (seq > 0) (void)host_terminals::ack_remote_terminal(*table_, id_, seq);
  }
  std::shared_ptr<host_terminals::RemoteTerminalRegistry> table_;
  std::mutex mutex_;
  std::string text_;
  std::uint32_t seq_ = 0;
  std::optional<host_terminals::event::Exit> exit_;
  std::string id_;
};

bool guard_free() {
  // Polls because the guard may be released a little after the exit event is seen. A guard taken
  // here is a temporary and is given back at once.
  return test_support::wait_for([] { return InstallGuard::take().has_value(); });
}

TEST(HostSetup, InstallTerminalWaitsForTheSudoPasswordTypedThere) {
  NEEDS_SANDBOX();
  struct Case {
    const char* typed;
    std::uint32_t code;
    bool installed;
  };
  // The carriage return is what the Enter key sends; the fake sudo switches on icrnl, which turns
  // it into the newline that ends the line. A right password lets the install finish with 0, while
  // a wrong one fails the update and the script exits with 1.
  for (const auto& c : {Case{"secret\r", 0, true}, Case{"wrong\r", 1, false}}) {
    SetupHost host({.git_version = std::nullopt, .root = false, .sudo_asks = true});
    InstallScreen screen;
    auto id = screen.open("fakehost", {P::Git});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(screen.open("otherhost", {P::Gh}), std::unexpected("Another host installation is still running."));
    EXPECT_EQ(remote_host_setup_install("fakehost", {P::Gh}),
              std::unexpected("Another host installation is still running."));

    // Typing has to wait for the prompt: the fake sudo sets its line mode just before printing it.
    ASSERT_TRUE(screen.shows("[sudo] password for tester: ")) << screen.text();
    EXPECT_NE(screen.text().find("Preparing the host with apt. If sudo asks, type the host account password."),
              std::string::npos);
    EXPECT_EQ(host.calls().find("install git"), std::string::npos) << "nothing runs before the password";
    ASSERT_TRUE(host_terminals::write_remote_terminal(screen.table(), *id, c.typed));
    EXPECT_EQ(screen.exit_code(), c.code) << c.typed;
    // Looks at the host directory from outside the sandbox, so it tests what was really installed
    // and not what the terminal printed.
    EXPECT_EQ(fs::exists(host.host() / "git"), c.installed) << c.typed;
    EXPECT_TRUE(guard_free()) << "the guard goes with the session";
    EXPECT_EQ(screen.text().find("TARN_HOST_SETUP_V3"), std::string::npos) << "no report line in a terminal";
  }
}

TEST(HostSetup, ClosingTheInstallerBeforeThePasswordInstallsNothing) {
  NEEDS_SANDBOX();
  SetupHost host({.git_version = std::nullopt, .root = false, .sudo_asks = true});
  InstallScreen screen;
  auto id = screen.open("fakehost", {P::Git, P::Gh});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(screen.shows("password for tester")) << screen.text();
  host_terminals::close_remote_terminal(screen.table(), *id);
  // Has to come before the second open below, which would be refused while the closed session
  // still holds the guard.
  EXPECT_TRUE(guard_free());
  EXPECT_EQ(host.calls().find("install git"), std::string::npos);
  EXPECT_FALSE(fs::exists(host.host() / "git"));
  EXPECT_TRUE(screen.open("fakehost", {P::Git})) << "the alias's terminal key is free again";
  // Uses screen.id() because the open above replaced it; `id` still names the session that is
  // already closed.
  host_terminals::close_remote_terminal(screen.table(), screen.id());
  EXPECT_TRUE(guard_free());
}

TEST(HostSetup, InstallTerminalRefusalsFreeTheGuard) {
  InstallScreen screen;
  EXPECT_EQ(screen.open("fakehost", {}), std::unexpected("Choose the tools to install first."));
  EXPECT_EQ(screen.open("bad alias", {P::Git}), std::unexpected(std::string(ssh::kAliasMessage)));
  {
    auto held = InstallGuard::take();
    EXPECT_EQ(screen.open("fakehost", {P::Git}), std::unexpected("Another host installation is still running."));
  }
  // With no ssh to be found on PATH, the arguments pass the checks and the failure comes at the
  // start of the program, after the earlier refusals covered the tools, the alias and the guard.
  test_support::ScopedEnv path("PATH", "/nonexistent");
  auto failed = screen.open("fakehost", {P::Git});
  ASSERT_FALSE(failed) << "ssh cannot start";
  // Taken without polling: the guard has to be free by the time the failed open returns.
  EXPECT_TRUE(InstallGuard::take()) << "a start that failed holds nothing";
  EXPECT_EQ(screen.open("fakehost", {P::Git, P::Git}), std::unexpected("Choose the tools to install first."));
}

// A real host whose login shell greets every session: the check refuses it
// in the words Connect refuses it with, instead of calling it ready first.
TEST(HostSetup, ALoginShellThatPrintsABannerFailsTheCheckAsConnectDoes) {
  TARN_NEED_PRIVATE_SSHD(true);
  const fs::path session_home = test_support::make_temp_dir("noisy-home");
  auto sshd = test_sshd::LocalSshd::start({.own_network = true, .session_home = session_home});
  ASSERT_TRUE(sshd) << "the private sshd did not start";
  sshd->add_alias("noisy", sshd->known_line() + "\n", sshd->user_key());
  test_support::ScopedEnv home("HOME", sshd->home().c_str());
  test_support::ScopedEnv path("PATH", sshd->client_path().c_str());
  test_support::ScopedEnv agent("SSH_AUTH_SOCK", nullptr);
  // Run first without a banner, so the refusal below can be put down to the greeting and not to
  // the alias, the key or the host.
  ASSERT_TRUE(remote_host_setup_check("noisy")) << "a quiet login passes";

  // bash reads .bashrc for a command started over ssh too, so the greeting lands in front of the
  // output of whatever is run there.
  test_support::write_file(session_home / ".bashrc", "echo 'Welcome to the build box!'\n");
  const std::string quiet = "Tarn Server requires Linux on x86-64 or ARM64. Check that the SSH login shell is quiet.";
  // Connect is really run and compared with the same text as the check, so a change of wording on
  // one side alone fails this test.
  const auto connect = server_connection::start_remote_server("noisy", std::nullopt, std::nullopt);
  EXPECT_EQ(connect, (server_connection::ServerInstallOutcome{server_connection::ServerInstallOutcome::Kind::ServerUnsupported, quiet}));
  EXPECT_EQ(remote_host_setup_check("noisy"), std::unexpected(quiet));
}

}  // namespace
}  // namespace tarn::remote::host_setup
