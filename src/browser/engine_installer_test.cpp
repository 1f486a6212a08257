/*
 * Runs install_engine against a local HTTP server and a temporary home, then reads the home back
 * from disk. The Release fixture ties together a signing key, the server and the home: a test
 * publishes a manifest, its signature and an archive, installs, and then looks at the target of
 * "current", the engine status and the folder's entries. Refusals are checked by their message and
 * by what is left on disk, since a failed install must keep the engine that was there. The last
 * two tests differ: one installs the release found in the build tree, the other checks address and
 * version rules with no server.
 */
#include "browser/engine_installer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "browser/engine_manifest.hpp"
#include "browser/engine_release_server.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TarEntry;

// An archive name in a manifest is resolved against the manifest's own address, so both paths lie
// in one folder. The names are those of linux-x64, which is also the platform the refusal tests
// expect this computer to be.
constexpr std::string_view kManifestPath = "/downloads/engine/browser-engine-manifest-linux-x64.json";
constexpr std::string_view kArchivePath = "/downloads/engine/engine-linux-x64.tar.gz";

/// A release server with one signed release on it, and a home to install into.
struct Release {
  test::SigningKey key;
  test::ReleaseServer server;
  fs::path home = test_support::make_temp_dir("engine-install");

  /// Publishes `archive` under `manifest` (the manifest text as signed).
  void publish(const std::string& manifest, const std::string& archive, bool announce_length = true) {
    // The signature is made over exactly the text that is served, so a test that wants a bad value
    // in a properly signed manifest must edit the text before it calls this.
    server.put(std::string(kManifestPath), manifest);
    server.put(std::string(kManifestPath) + ".sig", key.sign(manifest));
    server.put(std::string(kArchivePath), archive, announce_length);
  }
  void publish_version(const std::string& version) {
    // The manifest is built from the finished archive, so the checksum and size in it agree with
    // what is served.
    const std::string archive = test::tar_gz(test::engine_entries(version));
    publish(test::manifest_text(version, archive), archive);
  }

  EngineInstall request(bool force = false) const {
    // The values follow the field order of EngineInstall: home, address, key, force and an empty
    // host_running. The limits and the stop pointer keep their defaults, so a test that needs
    // others sets them on the returned copy.
    return {home, server.url(std::string(kManifestPath)), key.setting(), force, {}};
  }
  // Reports are appended and never cleared here, so a caller that reuses a vector for a second
  // install has to empty it first. With a null `reports` the progress is dropped.
  std::expected<void, EngineError> install(std::vector<EngineProgress>* reports = nullptr, bool force = false) {
    return install_engine(request(force), [&](const EngineProgress& p) {
      if (reports) reports->push_back(p);
    });
  }
  std::string current_target() const {
    std::error_code ec;
    // Reads the link's own text without resolving it, so the tests also pin that "current" holds a
    // bare relative name such as "release-2.0". With no link there the result is an empty string.
    return fs::read_symlink(current_dir(home), ec).string();
  }
  /// What the engine folder holds besides "downloads" and its empty self.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception; that is how a test sees that nothing was created.
    for (const auto& entry : fs::directory_iterator(engine_dir(home), ec)) {
      names.push_back(entry.path().filename().string());
    }
    // A partial archive or a staging folder left in "downloads" would appear here as
    // "downloads/<name>" and break the exact lists the tests compare with.
    for (const auto& entry : fs::directory_iterator(engine_dir(home) / "downloads", ec)) {
      names.push_back("downloads/" + entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

int mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type but keeps setuid, setgid and sticky along with the permissions. A
  // helper that kept its setuid bit would read 04755 and so fail a comparison with 0755.
  return static_cast<int>(info.st_mode & 07777);
}

TEST(EngineInstaller, InstallsASignedReleaseAndSwitchesCurrentToIt) {
  Release release;
  release.publish_version("2.0");
  std::vector<EngineProgress> reports;
  ASSERT_TRUE(release.install(&reports)) << engine_error_message(release.install().error());

  EXPECT_EQ(release.current_target(), "release-2.0");
  const EngineStatus status = engine_status(release.home);
  EXPECT_EQ(status.state, EngineState::Ready);
  EXPECT_EQ(status.version, "2.0");
  EXPECT_EQ(mode_of(host_program_path(release.home)), 0755);
  // Unpacking drops setuid and setgid bits.
  EXPECT_EQ(mode_of(current_dir(release.home) / "lib/helper"), 0755);
  EXPECT_EQ(release.leftovers(), (std::vector<std::string>{"current", "downloads", "release-2.0"}));

  // The last four reports are looked at one by one below. With at least five, n - 4 is 1 or more,
  // so the first report is a separate, earlier one.
  ASSERT_GE(reports.size(), 5u);
  const std::size_t n = reports.size();
  // The archive's size is not known to this test, so the last Downloading report supplies it.
  // Received and total must then both equal it, and Verifying must repeat it, while Unpacking and
  // Done start again from zero.
  const std::uint32_t r = reports[n - 4].received;
  EXPECT_GT(r, 0u);
  EXPECT_EQ(reports[0].phase, EnginePhase::Downloading);
  EXPECT_EQ(reports[n - 4], (EngineProgress{EnginePhase::Downloading, r, r}));
  EXPECT_EQ(reports[n - 3], (EngineProgress{EnginePhase::Verifying, r, r}));
  EXPECT_EQ(reports[n - 2], (EngineProgress{EnginePhase::Unpacking, 0, 0}));
  EXPECT_EQ(reports[n - 1], (EngineProgress{EnginePhase::Done, 0, 0}));

  // Up to date: only the manifest and its signature are asked for.
  const std::size_t asked = release.server.requests().size();
  reports.clear();
  ASSERT_TRUE(release.install(&reports));
  EXPECT_EQ(reports, (std::vector<EngineProgress>{{EnginePhase::Done, 0, 0}}));
  EXPECT_EQ(release.server.requests().size(), asked + 2);

  // A forced install of the same version, then a newer one over it.
  ASSERT_TRUE(release.install(nullptr, true));
  EXPECT_EQ(release.current_target(), "release-2.0");
  release.publish_version("2.10");
  ASSERT_TRUE(release.install());
  EXPECT_EQ(release.current_target(), "release-2.10");
  // The exact list shows that the older release folder was deleted and that the forced reinstall
  // left no copy behind.
  EXPECT_EQ(release.leftovers(), (std::vector<std::string>{"current", "downloads", "release-2.10"}));
}

TEST(EngineInstaller, WithoutAnAnnouncedLengthTheTotalIsTheManifestsSize) {
  Release release;
  const std::string archive = test::tar_gz(test::engine_entries("2.0"));
  std::string manifest = test::manifest_text("2.0", archive);
  const std::string size = std::to_string(archive.size());
  // The manifest claims 1000 bytes more than the archive has. The install still succeeds, because
  // the size is an upper bound and the checksum decides whether the content is right.
  manifest.replace(manifest.find(size), size.size(), std::to_string(archive.size() + 1000));
  release.publish(manifest, archive, false);
  std::vector<EngineProgress> reports;
  ASSERT_TRUE(release.install(&reports));
  // `received` is compared with itself, since the size of the first piece is not fixed; only the
  // phase and the total are really checked.
  EXPECT_EQ(reports[0], (EngineProgress{EnginePhase::Downloading, reports[0].received,
                                        static_cast<std::uint32_t>(archive.size() + 1000)}));
  const auto r = static_cast<std::uint32_t>(archive.size());
  // Once the download ends, the total becomes the number of bytes that came, not the manifest's
  // larger figure.
  EXPECT_EQ(reports[reports.size() - 4], (EngineProgress{EnginePhase::Downloading, r, r}));
}

// A server that trickles the manifest or the archive holds an install no
// longer than its limit, and the next install runs as usual.
TEST(EngineInstaller, ATrickleEndsTheInstallAtItsLimitAndTheNextOneRuns) {
  EXPECT_EQ(EngineLimits{}.manifest.deadline, 30s);
  EXPECT_EQ(EngineLimits{}.archive.deadline, 1h);
  EXPECT_EQ(EngineLimits{}.archive.slowest, 4096u);
  EXPECT_EQ(EngineLimits{}.archive.slow_for, 60s);
  struct Case {
    std::string_view path;
    EngineLimits limits;
    std::string detail;
  };
  // Naming `.archive` replaces that member's whole default, so in the second case `slowest` is 1
  // again and not 4096, and the 2 second deadline is what ends the transfer. The third case moves
  // the deadline out to 60 seconds so that the speed rule fires first.
  const Case cases[] = {
      {kManifestPath, {.manifest = {.deadline = 2s}}, "the answer took longer than 2 seconds"},
      {kArchivePath, {.archive = {.deadline = 2s}}, "the answer took longer than 2 seconds"},
      {kArchivePath, {.archive = {.deadline = 60s, .slowest = 100, .slow_for = 2s}},
       "the answer came slower than 100 bytes a second for 2 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Release release;
    release.publish_version("2.0");
    release.server.trickle(std::string(c.path), 250ms);
    EngineInstall request = release.request();
    request.limits = c.limits;
    auto failed = install_engine(request, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(engine_error_message(failed.error()),
              "could not reach " + release.server.url(std::string(c.path)) + ": " + c.detail);
    // A manifest that never arrives leaves nothing in the engine folder. When the archive is the
    // slow part, "downloads" exists already, but it must be empty: a partial file would be listed
    // too.
    EXPECT_EQ(release.leftovers(), c.path == kManifestPath ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"downloads"});

    // The same request, short limits included, has to succeed after the release is published
    // again. A guard against parallel installs that the failed one still held would show up here.
    release.publish_version("2.0");
    ASSERT_TRUE(install_engine(request, {}));
    EXPECT_EQ(release.current_target(), "release-2.0");
  }
}

TEST(EngineInstaller, AReleaseThatFailsACheckLeavesCurrentAsItWas) {
  struct Case {
    std::string what;
    std::function<void(Release&)> publish;
    std::string message;
  };
  using K = TarEntry::Kind;
  // Appends entries to an otherwise complete engine, then builds the manifest from the result.
  // Checksum and size therefore match, and the refusal can only come from the unpacking rules.
  // `extra` and `version` are captured by value because the returned function runs after this call
  // has ended.
  const auto with_entries = [](std::vector<TarEntry> extra, std::string version = "2.0") {
    return [extra, version](Release& r) {
      auto entries = test::engine_entries(version);
      entries.insert(entries.end(), extra.begin(), extra.end());
      const std::string archive = test::tar_gz(entries);
      r.publish(test::manifest_text(version, archive), archive);
    };
  };
  // Applies the edit before signing, so the signature is valid and the install gets as far as the
  // check that the edited field should fail.
  const auto manifest_edit = [](std::function<void(std::string&)> edit) {
    return [edit](Release& r) {
      const std::string archive = test::tar_gz(test::engine_entries("2.0"));
      std::string manifest = test::manifest_text("2.0", archive);
      edit(manifest);
      r.publish(manifest, archive);
    };
  };
  const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    // If `from` is not in the text, find() gives npos and std::string::replace throws, so a change
    // in the manifest's format fails the test instead of leaving the manifest unedited.
    text.replace(text.find(from), from.size(), to);
  };
  const std::string not_signed = "the engine manifest is not signed by Tarn (";
  const Case cases[] = {
      {"tampered manifest",
       [](Release& r) {
         const std::string archive = test::tar_gz(test::engine_entries("2.0"));
         const std::string manifest = test::manifest_text("2.0", archive);
         r.publish(manifest, archive);
         // The signature on the server still belongs to the unchanged text. The new version string
         // has the same length, so the manifest stays well formed and only the signature can tell
         // the difference.
         std::string changed = manifest;
         changed.replace(changed.find("156.0"), 5, "156.1");
         r.server.put(std::string(kManifestPath), changed);
       },
       not_signed + "The signature verification failed), so nothing was downloaded"},
      {"wrong key",
       [](Release& r) {
         r.publish_version("2.0");
         // The second key signs the very text that is served, so the signature is sound in itself.
         // It is refused because its key id is not the one in the configured public key, which is
         // compared before any cryptography.
         const test::SigningKey other;
         const std::string archive = test::tar_gz(test::engine_entries("2.0"));
         const std::string manifest = test::manifest_text("2.0", archive);
         r.server.put(std::string(kManifestPath), manifest);
         r.server.put(std::string(kManifestPath) + ".sig", other.sign(manifest));
       },
       not_signed + "The signature was created with a different key than the one provided), so nothing was downloaded"},
      {"signature not base64",
       [](Release& r) {
         r.publish_version("2.0");
         // The "*" is not a base64 character, so decoding stops there and the signature is refused
         // before its lines are read.
         r.server.put(std::string(kManifestPath) + ".sig", "dW50cnVzdGVk*IGNvbW1lbnQ=");
       },
       not_signed + "the signature is not base64), so nothing was downloaded"},
      {"older version", [](Release& r) { r.publish_version("0.9"); },
       "the engine manifest is not usable: it offers version 0.9, older than the installed 1.0"},
      {"other platform", manifest_edit([&](std::string& m) { replace(m, R"("platform":"linux-x64")", R"("platform":"linux-arm64")"); }),
       "this engine is built for linux-arm64, and this computer is linux-x64"},
      {"other protocol", manifest_edit([&](std::string& m) { replace(m, "\"protocol\":3", "\"protocol\":4"); }),
       "the published engine speaks protocol 4 and this Tarn speaks 3; update Tarn to get an engine it can use"},
      {"version with a space", manifest_edit([&](std::string& m) { replace(m, "\"2.0\"", "\"2 0\""); }),
       "the engine manifest is not usable: the version, checksum or size is malformed"},
      {"no cef", manifest_edit([&](std::string& m) { replace(m, R"("cef":"156.0",)", ""); }),
       "the engine manifest is not usable: "},
      {"wrong checksum",
       manifest_edit([&](std::string& m) {
         // The offset 10 is the length of `"sha256":"`, which lands on the first digit. Swapping
         // it for 0 or 1 keeps 64 hex digits, so the manifest passes its own checks and the
         // mismatch appears only after the download.
         const auto at = m.find("\"sha256\":\"") + 10;
         m[at] = m[at] == '0' ? '1' : '0';
       }),
       "the download does not match its published checksum, so it was thrown away"},
      {"larger than its manifest says",
       manifest_edit([&](std::string& m) {
         // The offset 7 is the length of `"size":`, and the number is replaced up to the next
         // comma. Ten is not zero, so check_manifest accepts it and the download itself has to
         // stop at the limit.
         const auto at = m.find("\"size\":") + 7;
         m.replace(at, m.find(',', at) - at, "10");
       }),
       "the archive is larger than the 10 bytes its manifest gives"},
      {"archive not found",
       [](Release& r) {
         const std::string archive = test::tar_gz(test::engine_entries("2.0"));
         // The archive is served under its usual path while the manifest names another file, so
         // the request goes to "gone.tar.gz" in the manifest's folder and gets a 404.
         r.publish(test::manifest_text("2.0", archive, "gone.tar.gz"), archive);
       },
       "/downloads/engine/gone.tar.gz: The requested URL returned error: 404"},
      {"symbolic link", with_entries({{"./bin/link", K::Symlink, "/etc/passwd"}}),
       "the engine archive holds something unsafe (./bin/link is a link or a special file), so nothing was installed"},
      {"hard link", with_entries({{"./hard", K::Hardlink, "./engine.json"}}),
       "(./hard is a link or a special file)"},
      {"fifo", with_entries({{"./pipe", K::Fifo, ""}}), "(./pipe is a link or a special file)"},
      {"dot-dot", with_entries({{"./lib/../../escape", K::File, "x"}}),
       "(./lib/../../escape points outside the engine folder)"},
      {"no host program",
       [](Release& r) {
         auto entries = test::engine_entries("2.0");
         // Only the host program is taken out. The archive unpacks without complaint, so this
         // reaches the completeness check that follows.
         std::erase_if(entries, [](const TarEntry& e) { return e.name == "./tarn-browser-host"; });
         const std::string archive = test::tar_gz(entries);
         r.publish(test::manifest_text("2.0", archive), archive);
       },
       "the engine archive is not complete: there is no tarn-browser-host"},
      {"description of another version",
       [](Release& r) {
         // The archive describes itself as 2.1 while the manifest offers 2.0. Its checksum is
         // right, so the difference is found only by comparing the unpacked engine.json with the
         // manifest.
         const std::string archive = test::tar_gz(test::engine_entries("2.1"));
         r.publish(test::manifest_text("2.0", archive), archive);
       },
       "the engine archive is not complete: engine.json does not match the manifest"},
      {"not an archive",
       [](Release& r) {
         // Checksum and size are computed from these bytes, so the download is accepted and the
         // unpacker is the one to refuse.
         const std::string archive = "just some bytes";
         r.publish(test::manifest_text("2.0", archive), archive);
       },
       "the engine archive is not complete: "},
  };
  for (const Case& c : cases) {
    Release release;
    // Each case starts with 1.0 installed from a fresh home, so there is a working engine that the
    // failure could damage.
    release.publish_version("1.0");
    ASSERT_TRUE(release.install()) << c.what;
    c.publish(release);
    auto failed = release.install();
    ASSERT_FALSE(failed) << c.what;
    // A substring is enough, since several cases give only the part of the message that matters or
    // end where a library's own wording begins.
    EXPECT_NE(engine_error_message(failed.error()).find(c.message), std::string::npos)
        << c.what << ": " << engine_error_message(failed.error());
    EXPECT_EQ(release.current_target(), "release-1.0") << c.what;
    EXPECT_EQ(engine_status(release.home).state, EngineState::Ready) << c.what;
    // Besides 1.0 nothing may remain: no folder for the refused version, no archive and no staging
    // folder.
    EXPECT_EQ(release.leftovers(), (std::vector<std::string>{"current", "downloads", "release-1.0"})) << c.what;
    // The dot-dot entry must not turn up in the home itself; one level further in, the list above
    // would show it.
    EXPECT_FALSE(fs::exists(release.home / "escape")) << c.what;
  }
}

// Offline, no connection is made at all: the error says so instead of
// libcurl's "Couldn't connect to server".
TEST(EngineInstaller, NoConnectionSaysToCheckThatTheComputerIsOnline) {
  // Bound but not listening: the port stays taken, and connecting is refused.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in address{};
  // The port is left at zero, so bind() picks a free one, and getsockname() below reads back which
  // one it was.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string server = fmt::format("127.0.0.1:{}", ntohs(address.sin_port));
  Release release;
  EngineInstall request = release.request();
  request.manifest_address = fmt::format("http://{}{}", server, kManifestPath);
  auto failed = install_engine(request, {});
  ::close(held);
  ASSERT_FALSE(failed);
  EXPECT_EQ(engine_error_message(failed.error()),
            fmt::format("could not connect to {} to download the engine; check that this computer is online, then "
                        "try again",
                        server));
  // A server that answers, but not with the file, is no connection problem.
  release.publish_version("2.0");
  // A new request brings back the real server's address; the suffix then asks for a path that was
  // never published. The wording must change from "could not connect" to "could not reach".
  request = release.request();
  request.manifest_address += ".missing";
  failed = install_engine(request, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(engine_error_message(failed.error()).starts_with("could not reach http://127.0.0.1:"))
      << engine_error_message(failed.error());
}

TEST(EngineInstaller, WithoutAPublicKeyNothingIsAskedFor) {
  Release release;
  release.publish_version("2.0");
  EngineInstall request = release.request();
  request.public_key.reset();
  auto failed = install_engine(request, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(engine_error_message(failed.error()),
            "the engine manifest is not signed by Tarn (the app has no public key), so nothing was downloaded");
  // The missing key is noticed before any network or disk work: the server saw no request and the
  // engine folder was not made.
  EXPECT_TRUE(release.server.requests().empty());
  EXPECT_FALSE(fs::exists(engine_dir(release.home)));
}

TEST(EngineInstaller, WhileAHostRunsNoReleaseFolderIsDeleted) {
  Release release;
  release.publish_version("1.0");
  ASSERT_TRUE(release.install());
  release.publish_version("2.0");
  EngineInstall request = release.request();
  // This answer forbids deleting, not installing: "current" still moves to 2.0 while the 1.0
  // folder stays with its program in it.
  request.host_running = [] { return true; };
  ASSERT_TRUE(install_engine(request, {}));
  EXPECT_EQ(release.current_target(), "release-2.0");
  EXPECT_TRUE(fs::exists(engine_dir(release.home) / "release-1.0/tarn-browser-host"));
  // The same version again moves the folder in use aside instead of deleting it.
  request.force = true;
  ASSERT_TRUE(install_engine(request, {}));
  // The name still starts with "release-", the prefix remove_old_releases goes by, so a later
  // install can clear it like any other old release.
  EXPECT_TRUE(fs::exists(engine_dir(release.home) / "release-2.0.replaced-1/tarn-browser-host"));
  // The next install with no host running clears them.
  ASSERT_TRUE(release.install(nullptr, true));
  EXPECT_EQ(release.leftovers(), (std::vector<std::string>{"current", "downloads", "release-2.0"}));
}

TEST(EngineInstaller, ACurrentThatIsARealFolderIsMovedAside) {
  Release release;
  // A rename cannot put a link in the place of a real folder, so the folder has to be moved away
  // before the switch.
  fs::create_directories(current_dir(release.home));
  test_support::write_file(current_dir(release.home) / "old", "x");
  fs::create_directories(engine_dir(release.home) / "previous-current/older");
  release.publish_version("2.0");
  ASSERT_TRUE(release.install());
  EXPECT_EQ(release.current_target(), "release-2.0");
  EXPECT_TRUE(fs::exists(engine_dir(release.home) / "previous-current/old"));
  // An earlier "previous-current" is replaced, not merged: only the folder moved last is kept.
  EXPECT_FALSE(fs::exists(engine_dir(release.home) / "previous-current/older"));
}

TEST(EngineInstaller, InstallsTheBuildsOwnSignedRelease) {
  const char* build = std::getenv("TARN_TEST_BINARY_DIR");
  ASSERT_NE(build, nullptr) << "TARN_TEST_BINARY_DIR names the build tree";
  const fs::path published = fs::path(build) / "engine";
  const std::string manifest = test_support::read_file(published / "browser-engine-manifest-linux-x64.json");
  auto parsed = parse_manifest(manifest);
  ASSERT_TRUE(parsed) << manifest;
  // The key file must be readable and writable by its owner alone.
  EXPECT_EQ(mode_of(published / "dev-key/engine.key"), 0600);

  test::ReleaseServer server;
  server.put(std::string(kManifestPath), manifest);
  server.put(std::string(kManifestPath) + ".sig",
             test_support::read_file(published / "browser-engine-manifest-linux-x64.json.sig"));
  server.put(std::string(kArchivePath), test_support::read_file(published / "engine-linux-x64.tar.gz"));
  const fs::path home = test_support::make_temp_dir("engine-build-release");
  // The setting is base64 of the whole public-key file, not of the key line inside it, so the file
  // is encoded once more here.
  const std::string key = engine_release::base64(test_support::read_file(published / "dev-key/engine.pub"));
  auto installed = install_engine({home, server.url(std::string(kManifestPath)), key, false, {}}, {});
  ASSERT_TRUE(installed) << engine_error_message(installed.error());

  EXPECT_EQ(fs::read_symlink(current_dir(home)), "release-" + parsed->version);
  const EngineStatus status = engine_status(home);
  EXPECT_EQ(status.state, EngineState::Ready);
  EXPECT_EQ(status.version, parsed->version);
  const fs::path built = published / ("release-" + parsed->version) / "tarn-browser-host";
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole programs.
  EXPECT_TRUE(test_support::read_file(host_program_path(home)) == test_support::read_file(built));
  EXPECT_EQ(mode_of(host_program_path(home)), 0755);
}

TEST(EngineManifest, ArchivesResolveAgainstTheManifestAndVersionsOrderByTheirParts) {
  EngineManifest manifest;
  manifest.archive = "engine.tar.gz";
  // A relative name replaces the last path segment and drops the base's query, while the full
  // address below takes the place of the base altogether.
  EXPECT_EQ(archive_url(manifest, "https://h.test/downloads/engine/m.json?x=1"),
            "https://h.test/downloads/engine/engine.tar.gz");
  manifest.archive = "https://other.test/e.tar.gz";
  EXPECT_EQ(archive_url(manifest, "https://h.test/downloads/engine/m.json"), "https://other.test/e.tar.gz");
  EXPECT_EQ(signature_address("https://h.test/m.json?x=1"), "https://h.test/m.json?x=1.sig");

  struct Order {
    std::string_view a, b;
    int sign;
  };
  // Each pair pins one rule: 9 is below 10 as a number, an earlier part outweighs later ones, a
  // version that runs out first is lower, words compare as text, a number sorts below a word, and
  // leading zeros do not count ("010" is 10, above 9).
  for (const Order& o : {Order{"1.0", "1.0", 0}, {"1.9", "1.10", -1}, {"146", "145.9", 1}, {"1.0", "1.0.1", -1},
                         {"1.0-beta", "1.0-rc", -1}, {"2.0.1", "2.0-x", -1}, {"010", "9", 1}}) {
    EXPECT_EQ(compare_versions(o.a, o.b), o.sign) << o.a << " vs " << o.b;
    // The swapped call must give the opposite sign, so a rule that handles only one side fails
    // here.
    EXPECT_EQ(compare_versions(o.b, o.a), -o.sign) << o.b << " vs " << o.a;
  }
}

}  // namespace
}  // namespace tarn::browser
