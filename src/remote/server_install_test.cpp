/*
 * Checks the installation from its pure parts up to whole runs. The first tests cover the platform
 * table, the command line and the reading of the printed path without a host. The others call
 * start_remote_server against a ShellHost, where the real installer script works on real folders,
 * and compare the outcome with what is then on disk. Several of them block the home folder with a
 * plain file, so that the configured folder alone decides the result.
 */
#include "remote/server_install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "remote/fake_host_for_tests.hpp"
#include "remote/ssh.hpp"
#include "support/temp_env.hpp"
#include "support/machine_needs.hpp"

namespace tarn::remote::server_connection {
namespace {

namespace fs = std::filesystem;
using Kind = ServerInstallOutcome::Kind;
using test_hosts::ShellHost;

TEST(ServerInstall, PlatformPicksTheBuild) {
  EXPECT_EQ(build_for_platform("Linux x86_64"), "x86_64-unknown-linux-musl");
  EXPECT_EQ(build_for_platform("Linux aarch64"), "aarch64-unknown-linux-musl");
  EXPECT_EQ(build_for_platform("Linux arm64"), "aarch64-unknown-linux-musl");
  // Another system, another processor, a wrong case, a banner before the platform and no output at
  // all: none of them may be taken for a near match.
  for (const char* other : {"Darwin arm64", "Linux riscv64", "linux x86_64", "Welcome!\nLinux x86_64", ""}) {
    EXPECT_FALSE(build_for_platform(other)) << other;
  }
}

TEST(ServerInstall, InstallerCommandQuotesTheFreeValues) {
  // The quote in it's is the hard case: the quoted text is closed, a quote in double quotes is
  // added and the text is opened again, which gives '/srv/it'"'"'s'.
  const std::string line = installer_command("configured", "0.9.13-abc", "abc", "/srv/it's", "probe", "0.9.13");
  EXPECT_TRUE(line.starts_with("exec sh -c " + ssh::single_quote(installer_script()) + " tarn-install "));
  EXPECT_TRUE(line.ends_with(" tarn-install configured 0.9.13-abc abc '/srv/it'\"'\"'s' probe '0.9.13'")) << line;
  // The empty folder must still appear as '', or upload would arrive in the script as the
  // configured folder.
  EXPECT_TRUE(installer_command("home", "k", "d", "", "upload", "r").ends_with(" home k d '' upload 'r'"));
}

// The refused paths break one rule each: a banner in front, a relative path, a wrong file name, a
// tab, the two-byte control character U+0085 and a byte that is not UTF-8. Only the last has the
// shorter sentence, since decoding fails before the path is looked at.
TEST(ServerInstall, PrintedPathMustBeCleanAndAbsolute) {
  const std::string quiet = "Tarn Server returned an invalid path. Check that the SSH login shell is quiet.";
  const struct {
    std::string output;
    ServerInstallOutcome outcome;
  } cases[] = {
      {"/home/u/.tarn-server/k/tarn-server\n", {Kind::ServerPath, "/home/u/.tarn-server/k/tarn-server"}},
      {"/a/tarn-server\n\n\n", {Kind::ServerPath, "/a/tarn-server"}},
      {"Welcome to the box\n/a/tarn-server\n", {Kind::ServerFailure, quiet}},
      {"a/tarn-server\n", {Kind::ServerFailure, quiet}},
      {"/a/tarn-server2\n", {Kind::ServerFailure, quiet}},
      {"/a\tb/tarn-server\n", {Kind::ServerFailure, quiet}},
      {"/a\xc2\x85/tarn-server\n", {Kind::ServerFailure, quiet}},
      {"/a\xff/tarn-server\n", {Kind::ServerFailure, "Tarn Server returned an invalid path."}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_installed_path(c.output), c.outcome) << c.output;
}

// The script itself, run by sh on this machine as a host would: the first
// run uploads, the next only probes, a damaged copy is replaced, and folders
// it must not use are passed over.
TEST(ServerInstall, UploadsOnceProbesAfterAndReplacesDamage) {
  ShellHost host;
  const fs::path build = *host.registry.resource_folder / kBuildsFolder / test_hosts::kX86Build;
  const fs::path target = test_hosts::installed_in(host.host_home(), build);

  auto first = start_remote_server(host.alias(), std::nullopt, host.registry.resource_folder);
  ASSERT_EQ(first, (ServerInstallOutcome{Kind::ServerPath, target.string()}));
  EXPECT_EQ(test_hosts::digest_of(target), test_hosts::digest_of(build));
  // The script's umask makes the key folder 0700. It has to be exactly that, because the script
  // refuses a key folder with any other mode on the next run.
  EXPECT_EQ(fs::status(target.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // An upload is written to a new file and renamed over the target, so it would change the inode.
  // The same inode after the second run proves that only the probe ran.
  const auto inode = test_hosts::inode_of(target);

  EXPECT_EQ(start_remote_server(host.alias(), std::nullopt, host.registry.resource_folder).text, target.string());
  EXPECT_EQ(test_hosts::inode_of(target), inode) << "an identical copy is used as it is";

  // The path is unchanged but the digest no longer fits, so the probe exits 21 and the upload
  // follows.
  test_support::write_file(target, "#!/bin/sh\necho damaged\n");
  EXPECT_EQ(start_remote_server(host.alias(), std::nullopt, host.registry.resource_folder).text, target.string());
  EXPECT_EQ(test_hosts::digest_of(target), test_hosts::digest_of(build));

  fs::remove(target);
  // The link leads to a file with the right digest, so only the script's refusal of symbolic links
  // can make the probe fail. The rename then replaces the link itself and leaves the build it
  // points to alone.
  fs::create_symlink(build, target);
  EXPECT_EQ(start_remote_server(host.alias(), std::nullopt, host.registry.resource_folder).text, target.string());
  EXPECT_FALSE(fs::is_symlink(target));
  // Covers all the runs above: an upload is either renamed into place or removed by the script's
  // exit trap.
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".upload.")) << "no upload is left behind";
  }
}

TEST(ServerInstall, ArmHostGetsTheArmBuild) {
  // Only the ARM build exists here, so picking the other one would fail as missing from this
  // build.
  ShellHost host(test_hosts::fast_timings(), test_hosts::make_builds(false, true));
  // Both names lead to the same build and key folder, so the second round finds the copy that the
  // first one left.
  for (const char* platform : {"Linux aarch64", "Linux arm64"}) {
    host.platform(platform);
    const fs::path build = *host.registry.resource_folder / kBuildsFolder / test_hosts::kArmBuild;
    auto outcome = start_remote_server(host.alias(), std::nullopt, host.registry.resource_folder);
    ASSERT_EQ(outcome.kind, Kind::ServerPath) << outcome.text;
    EXPECT_EQ(outcome.text, test_hosts::installed_in(host.host_home(), build).string());
  }
}

TEST(ServerInstall, RefusalsNameTheirReason) {
  ShellHost host;
  host.platform("Darwin arm64");
  EXPECT_EQ(start_remote_server(host.alias(), std::nullopt, host.registry.resource_folder),
            (ServerInstallOutcome{Kind::ServerUnsupported,
                                  "Tarn Server requires Linux on x86-64 or ARM64. Check that the SSH login shell is quiet."}));
  // The platform is refused before any installer run, so not even the base folder has been made.
  EXPECT_FALSE(fs::exists(host.host_home() / ".tarn-server")) << "nothing is uploaded";

  host.platform("Linux aarch64");
  // This resource folder holds the x86-64 build only, while the host now reports ARM.
  EXPECT_EQ(start_remote_server(host.alias(), std::nullopt, test_hosts::make_builds(true, false)),
            (ServerInstallOutcome{Kind::ServerFailure, "Tarn Server for aarch64-unknown-linux-musl is missing from this build."}));
  // No resource folder at all gives the same sentence as a folder without the build.
  EXPECT_EQ(start_remote_server(host.alias(), std::nullopt, std::nullopt).text,
            "Tarn Server for aarch64-unknown-linux-musl is missing from this build.");
  // The resource folder is missing as well, so this also fixes the order: the alias is refused
  // first. A leading dash would be read by ssh as an option.
  EXPECT_EQ(start_remote_server("-bad", std::nullopt, std::nullopt).text, ssh::kAliasMessage);
}

TEST(ServerInstall, UnusableFoldersFallThroughToTheConfiguredOne) {
  ShellHost host;
  // The home base is a file and there is no runtime folder: only the configured folder is left.
  test_support::write_file(host.host_home() / ".tarn-server", "not a folder");
  const fs::path configured = test_support::make_temp_dir("configured");
  auto outcome = start_remote_server(host.alias(), configured.string(), host.registry.resource_folder);
  ASSERT_EQ(outcome.kind, Kind::ServerPath) << outcome.text;
  // The script prints the folder with symbolic links resolved, so the expected prefix has to be
  // resolved too.
  EXPECT_TRUE(outcome.text.starts_with(fs::weakly_canonical(configured).string() + "/0.9.13-")) << outcome.text;

  // A key folder open to others is never used.
  const fs::path open = test_support::make_temp_dir("open");
  const fs::path build = *host.registry.resource_folder / kBuildsFolder / test_hosts::kX86Build;
  // The name must be exactly the key that the installer computes, or the script would make its own
  // folder beside this one with the right mode.
  const fs::path key_folder = open / ("0.9.13-" + test_hosts::digest_of(build));
  fs::create_directories(key_folder);
  // This is mode 0755. The script's mkdir leaves an existing folder as it is, and the check for
  // owner and mode 700 then fails with code 20.
  fs::permissions(key_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // The home base is still the plain file written above, so with this folder refused no base is
  // left and the outcome is unsupported.
  EXPECT_EQ(start_remote_server(host.alias(), open.string(), host.registry.resource_folder),
            (ServerInstallOutcome{Kind::ServerUnsupported,
                                  "Tarn Server could not run from the home directory, runtime directory or configured "
                                  "directory. Set Server directory to an absolute path where your SSH account can write "
                                  "and execute files."}));
  EXPECT_FALSE(fs::exists(key_folder / "tarn-server"));
}

// The key folder is ours and 0700, but a folder above it that others may
// write in without the sticky bit lets them move it away and put their own
// tarn-server in its place, which the desktop would then start.
TEST(ServerInstall, AFolderAboveThatOthersMayRearrangeIsNotUsed) {
  ShellHost host;
  // Takes the home folder out of play; otherwise the installation would succeed there and never
  // look at the shared folder.
  test_support::write_file(host.host_home() / ".tarn-server", "not a folder");
  const fs::path build = *host.registry.resource_folder / kBuildsFolder / test_hosts::kX86Build;
  const std::string key = "0.9.13-" + test_hosts::digest_of(build);
  const ServerInstallOutcome unusable{
      Kind::ServerUnsupported,
      "Tarn Server could not run from the home directory, runtime directory or configured directory. Set Server "
      "directory to an absolute path where your SSH account can write and execute files."};
  // A folder made under test_root/shared with `mode`, the install folder two levels below it.
  auto shared_folder = [](fs::perms mode) {
    const fs::path shared = test_support::make_temp_dir("shared") / "team";
    fs::create_directories(shared / "tarn");
    // Set in a separate step, because folders are created with the process umask applied, which
    // could take away the write bits under test.
    fs::permissions(shared, mode);
    return shared;
  };
  auto install_in = [&](const fs::path& shared) {
    return start_remote_server(host.alias(), (shared / "tarn").string(), host.registry.resource_folder);
  };

  // Mode 0777: the sticky bit 01000 is not set and 0777 & 002 is 2, so the script exits 20.
  const fs::path open = shared_folder(fs::perms::all);
  EXPECT_EQ(install_in(open), unusable);
  // The script makes the key folder before it checks the folders above, so only the absence of the
  // executable is asserted.
  EXPECT_FALSE(fs::exists(open / "tarn" / key / "tarn-server"));

  // Sticky, as /tmp is: others may write there but cannot move our folders.
  const fs::path sticky = shared_folder(fs::perms::all | fs::perms::sticky_bit);
  auto outcome = install_in(sticky);
  ASSERT_EQ(outcome.kind, Kind::ServerPath) << outcome.text;
  EXPECT_EQ(outcome.text, (fs::canonical(sticky) / "tarn" / key / "tarn-server").string());

  // The account's own private group may write, as in homes made 0775.
  const fs::path own_group = shared_folder(fs::perms::owner_all | fs::perms::group_all);
  EXPECT_EQ(install_in(own_group).kind, Kind::ServerPath);

  // Giving a folder to another user or group takes root, so the last two cases come after this
  // line.
  TARN_NEED_ROOT();
  const fs::path team = shared_folder(fs::perms::owner_all | fs::perms::group_all);
  // The owner stays root, which the script accepts, so the foreign group with write permission is
  // the only ground for refusal.
  ASSERT_EQ(::chown(team.c_str(), 0, 65534), 0);
  EXPECT_EQ(install_in(team), unusable) << "a team's group may write";
  // Mode 0750 gives neither the group nor others the right to write, so only the owner check can
  // refuse this folder: 65534 is neither root nor the account itself.
  const fs::path theirs = shared_folder(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(install_in(theirs), unusable) << "another user owns a folder above";
}

}  // namespace
}  // namespace tarn::remote::server_connection
