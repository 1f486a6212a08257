/*
 * Checks, on real folders in temporary homes, how engine_status() judges an installed engine, what
 * remove_engine_files() deletes and what it leaves, and how engine errors read to the user.
 * home_with_release() builds the layout that the status and removal tests start from: a release
 * folder with "engine/current" linked to it. The tests then vary that layout on disk and ask
 * again. The error test touches no files and compares exact texts.
 */
#include "browser/engine_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;

/// A home with a release folder holding a host program and, when given, this "engine.json".
fs::path home_with_release(std::optional<std::string> description) {
  const fs::path home = test_support::make_temp_dir("engine-home");
  const fs::path release = home / "engine" / "release-1.0";
  fs::create_directories(release);
  test_support::write_file(release / "tarn-browser-host", "#!/bin/sh\n");
  // Without a description no file is written at all, which is a different case from a file whose
  // content does not parse.
  if (description) test_support::write_file(release / "engine.json", *description);
  // The target is a bare name, so the link resolves from the engine folder itself, like the one
  // switch_current() makes.
  fs::create_directory_symlink("release-1.0", home / "engine" / "current");
  return home;
}

TEST(EngineFiles, TheStatusSaysWhetherTheEngineThereCanBeUsed) {
  struct Case {
    std::optional<std::string> description;
    EngineState state;
    std::optional<std::string> version;
  };
  // Protocol 3 alone decides between Ready and Outdated: a missing or null version is still Ready,
  // and unknown keys such as "built" are accepted. Protocol 2 parses, so its version is still
  // reported. 4294967296 is one more than 32 unsigned bits can hold. White space after the object
  // is allowed, but other text, a repeated key or a byte that is not UTF-8 spoils the whole
  // description.
  const Case cases[] = {
      {std::nullopt, EngineState::Outdated, std::nullopt},
      {R"({"version":"1.0","protocol":2})", EngineState::Outdated, "1.0"},
      {R"({"version":"1.0","protocol":3,"built":"today"})", EngineState::Ready, "1.0"},
      {R"({"protocol":3})", EngineState::Ready, std::nullopt},
      {R"({"version":null,"protocol":3} )" "\n", EngineState::Ready, std::nullopt},
      {R"({"version":"1.0"})", EngineState::Outdated, "1.0"},
      // Descriptions that do not parse say nothing, not even their version.
      {R"({"version":7,"protocol":3})", EngineState::Outdated, std::nullopt},
      {R"({"version":"1.0","protocol":3.5})", EngineState::Outdated, std::nullopt},
      {R"({"version":"1.0","protocol":-3})", EngineState::Outdated, std::nullopt},
      {R"({"version":"1.0","protocol":4294967296})", EngineState::Outdated, std::nullopt},
      {R"({"version":"1.0","protocol":3,"protocol":3})", EngineState::Outdated, std::nullopt},
      {R"({"version":"1.0","protocol":3} x)", EngineState::Outdated, std::nullopt},
      {"{\"version\":\"\xff\",\"protocol\":3}", EngineState::Outdated, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path home = home_with_release(c.description);
    const EngineStatus status = engine_status(home);
    EXPECT_EQ(status.state, c.state) << c.description.value_or("no engine.json");
    EXPECT_EQ(status.version, c.version) << c.description.value_or("no engine.json");
    // The path goes through "current" rather than the release's own name, and it is given for an
    // outdated engine too.
    EXPECT_EQ(status.path, (home / "engine/current/tarn-browser-host").string());
  }
}

TEST(EngineFiles, WithoutAHostProgramTheEngineIsMissing) {
  const fs::path empty = test_support::make_temp_dir("engine-home");
  const EngineStatus none = engine_status(empty);
  // A missing engine still reports the path where its host program would be.
  EXPECT_EQ(none, (EngineStatus{EngineState::Missing, std::nullopt, (empty / "engine/current/tarn-browser-host").string()}));
  // The missing version has to appear as null, not be left out. The path is pasted in unescaped,
  // so the temporary folder's name must hold nothing that JSON escapes.
  EXPECT_EQ(tarn_core::json::to_json(none),
            R"({"state":"missing","version":null,"path":")" + none.path + R"("})");

  // "current" leading to a folder that was deleted.
  const fs::path dangling = home_with_release(R"({"protocol":3})");
  // The link itself stays behind, so finding "current" is not enough to call the engine installed.
  fs::remove_all(dangling / "engine/release-1.0");
  EXPECT_EQ(engine_status(dangling).state, EngineState::Missing);

  // A folder where the program should be.
  const fs::path folder = home_with_release(R"({"protocol":3})");
  fs::remove(folder / "engine/release-1.0/tarn-browser-host");
  // The name exists and engine.json is good, yet only a file counts as the host program.
  fs::create_directory(folder / "engine/release-1.0/tarn-browser-host");
  EXPECT_EQ(engine_status(folder).state, EngineState::Missing);
}

TEST(EngineFiles, RemovingTakesTheReleasesAndTheLinkButKeepsDownloads) {
  const fs::path home = home_with_release(R"({"protocol":3})");
  const fs::path engine = home / "engine";
  fs::create_directories(engine / "downloads");
  test_support::write_file(engine / "downloads" / "engine.tar.gz.part", "partial");
  fs::create_directories(engine / "release-2.0.partial" / "lib");
  fs::create_directories(engine / "previous-current");
  // Leftovers of interrupted work: an unfinished unpack, a folder moved out of the way, and a link
  // not yet renamed to "current".
  fs::create_directory_symlink("release-1.0", engine / "current.new");
  // What the link leads to outside the engine folder is never followed.
  const fs::path outside = test_support::make_temp_dir("outside");
  test_support::write_file(outside / "keep", "mine");
  fs::create_directory_symlink(outside, engine / "release-elsewhere");

  ASSERT_TRUE(remove_engine_files(home));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(engine)) left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  // "current.new" survives although its target release-1.0 is gone, because the iterator lists a
  // dangling link too. The link "release-elsewhere" goes, while the folder it leads to keeps its
  // file.
  EXPECT_EQ(left, (std::vector<std::string>{"current.new", "downloads"}));
  EXPECT_TRUE(fs::exists(engine / "downloads" / "engine.tar.gz.part"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_EQ(engine_status(home).state, EngineState::Missing);

  // A "current" that is a real folder goes with its contents; nothing installed is no failure.
  fs::create_directories(engine / "current" / "inner");
  ASSERT_TRUE(remove_engine_files(home));
  EXPECT_FALSE(fs::exists(engine / "current"));
  // Here the engine folder exists with nothing left to remove; the next line covers a home that
  // has no engine folder.
  EXPECT_TRUE(remove_engine_files(home));
  EXPECT_TRUE(remove_engine_files(test_support::make_temp_dir("engine-home")));
}

TEST(EngineFiles, ErrorsSayWhatWentWrong) {
  namespace e = engine_error;
  // The third field of Unreachable picks the wording: without it the full address and the detail
  // are shown, with it only the host, keeping a port such as 8123. The WrongProtocol text spells
  // out 3, so this row has to change together with ENGINE_PROTOCOL.
  const std::pair<EngineError, std::string> cases[] = {
      {e::Unreachable{"https://x/m", "timed out"}, "could not reach https://x/m: timed out"},
      {e::Unreachable{"https://tarn.example/downloads/m.json", "Could not resolve host: tarn.example", true},
       "could not connect to tarn.example to download the engine; check that this computer is online, then try again"},
      {e::Unreachable{"http://127.0.0.1:8123/m", "Connection refused", true},
       "could not connect to 127.0.0.1:8123 to download the engine; check that this computer is online, then try again"},
      {e::WrongProtocol{4, ENGINE_PROTOCOL},
       "the published engine speaks protocol 4 and this Tarn speaks 3; update Tarn to get an engine it can use"},
      {e::WrongPlatform{"linux-arm64", "linux-x86_64"}, "this engine is built for linux-arm64, and this computer is linux-x86_64"},
      {e::ChecksumMismatch{}, "the download does not match its published checksum, so it was thrown away"},
      {e::Busy{}, "an engine is being installed already"},
      {e::WriteFailed{"/h/engine", std::make_error_code(std::errc::permission_denied)},
       "could not write /h/engine: Permission denied (os error 13)"},
      {e::Unsupported{}, "the browser engine is only available on Linux x64 and Windows x64 for now"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(engine_error_message(error), text);
    // The IPC error carries the same text under the Browser kind.
    EXPECT_EQ(to_ipc_error(error), (error::IpcError{error::IpcErrorKind::Browser, text}));
  }
}

}  // namespace
}  // namespace tarn::browser
