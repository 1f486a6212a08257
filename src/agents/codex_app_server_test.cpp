// The `--codex-tui` wrapper through the real tarn-ide, with the fake codex
// of tests/fakes first on PATH.

#include "agents/codex_app_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "agents/codex_endpoint.hpp"
#include "core/json.hpp"
#include "support/temp_env.hpp"

namespace tarn::agents {
namespace {

namespace fs = std::filesystem;
namespace process = tarn_core::process;
namespace json = tarn_core::json;

TEST(CodexAnnouncement, OnlyAWholeLoopbackPortCounts) {
  EXPECT_EQ(announced_port("listening on: ws://127.0.0.1:4512\n"), 4512);
  // A plus sign before the digits is accepted, and the blanks and the line ending are trimmed.
  EXPECT_EQ(announced_port("  listening on: ws://127.0.0.1:+80\r\n"), 80);
  EXPECT_EQ(announced_port("listening on: ws://127.0.0.1:65535"), 65535);
  // Covers both ends of the range, trailing text, another address, a missing number and a sign.
  // The last two entries are broken UTF-8, a lone continuation byte and a cut-off sequence, which
  // the trimming has to survive.
  for (const char* line : {"listening on: ws://127.0.0.1:0", "listening on: ws://127.0.0.1:65536",
                           "listening on: ws://127.0.0.1:80 (ready)", "listening on: ws://0.0.0.0:80",
                           "listening on: ws://127.0.0.1:", "listening on: ws://127.0.0.1:-1",
                           "\x8D", " \xF0\x9F"}) {
    EXPECT_EQ(announced_port(line), std::nullopt) << line;
  }
}

// One isolated run of the real program: its own home folder, worktree and argument log under a
// fresh temporary root. Members initialize in declaration order, so root must stay first and home
// must precede endpoint.
struct Wrapper {
  fs::path root = test_support::make_temp_dir("codex-tui");
  fs::path home = root / "tarn-home";
  fs::path endpoint = home / "codex-terminals" / "6f9619ff-8b86-d011-b42d-00cf4fc964ff.json";
  fs::path argv_log = root / "argv.jsonl";
  fs::path worktree = root / "worktree";
  process::Command command;

  Wrapper() {
    fs::create_directories(endpoint.parent_path());
    fs::create_directories(worktree);
    command.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
    const std::string path = test_support::source_dir().string() + "/tests/fakes:" + std::getenv("PATH");
    // PATH stays the first entry, because one test replaces it by index. The token value is
    // planted so the tests can show that it does not reach Codex from outside.
    command.env.set = {{"PATH", path},
                       {"TARN_HOME", home.string()},
                       {"TARN_CODEX_WORKTREE", worktree.string()},
                       {"TARN_CODEX_REMOTE_TOKEN", "from-outside"},
                       {"TARN_FAKE_AGENT_ARGV_LOG", argv_log.string()}};
    command.stdin_bytes = "y\n\n";
    command.time_limit = std::chrono::seconds(60);
  }
  // Appends without looking for an earlier entry of the same name; the tests that set a name twice
  // rely on the later one winning.
  void set(std::string name, std::string value) { command.env.set.emplace_back(std::move(name), std::move(value)); }
  // One JSON record for each logged start of the fake, in order of starting. A missing log gives
  // an empty list.
  std::vector<json::Value> runs() const {
    std::vector<json::Value> out;
    std::ifstream in(argv_log);
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse(line));
    return out;
  }
};

std::vector<std::string> args_of(const json::Value& run) {
  std::vector<std::string> out;
  for (const auto& arg : *run.as_object()->find("args")->as_array()) out.push_back(*arg.as_string());
  return out;
}

TEST(CodexTui, RunsTheInterfaceAgainstItsOwnAppServerAndPassesTheExitCodeOn) {
  Wrapper w;
  w.set("TARN_CODEX_TITLE_ENDPOINT", w.endpoint.string());
  w.set("TARN_FAKE_AGENT_EXIT", "3");
  // Created only after the polling below, so that the endpoint file can be seen before the
  // interface exits and the wrapper deletes it.
  const fs::path hold = w.root / "hold";
  w.set("TARN_FAKE_AGENT_HOLD", hold.string());
  // This token is not 64 hexadecimal digits, so read_endpoint rejects the stale file and the
  // polling cannot take it for the published one.
  test_support::write_file(w.endpoint, R"({"port":1,"token":"stale"})");
  w.command.args = {"--codex-tui", "--model", "o3", "fix it"};

  std::expected<process::Output, process::Error> result;
  // process::run blocks until the wrapper exits, so it needs its own thread while this one watches
  // for the file.
  std::thread run([&] { result = process::run(w.command); });
  std::optional<CodexEndpoint> published;
  // 1500 rounds of 20 ms give about 30 seconds, half of the command's own time limit.
  for (int i = 0; i < 1500 && !published; ++i) {
    published = read_endpoint(w.endpoint);
    if (!published) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Releasing and joining come before the first ASSERT, which returns from the test on failure;
  // destroying a thread that is still joinable would end the whole test program.
  test_support::write_file(hold, "");
  run.join();
  ASSERT_TRUE(published) << "the endpoint file appeared while Codex ran";
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_code(), 3) << result->stderr_bytes;
  EXPECT_FALSE(fs::exists(w.endpoint)) << "removed once the interface exited";

  const auto runs = w.runs();
  ASSERT_EQ(runs.size(), 2u);
  const auto server = args_of(runs[0]);
  // Six fixed arguments and the token file's path, which differs from run to run and is checked
  // apart.
  ASSERT_EQ(server.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(server.begin(), server.end() - 1),
            (std::vector<std::string>{"app-server", "--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token",
                                      "--ws-token-file"}));
  EXPECT_FALSE(fs::exists(server.back())) << "the token file is gone";
  // It was kept in Tarn's own folder, not in the shared temporary one.
  EXPECT_EQ(fs::path(server.back()).parent_path(), w.endpoint.parent_path()) << server.back();
  // The wrapper's own options come first and the user's arguments follow in their order.
  EXPECT_EQ(args_of(runs[1]), (std::vector<std::string>{"--remote", "ws://127.0.0.1:" + std::to_string(published->port),
                                                        "--remote-auth-token-env", "TARN_CODEX_REMOTE_TOKEN", "--model",
                                                        "o3", "fix it"}));
  EXPECT_EQ(*runs[1].as_object()->find("cwd")->as_string(), w.worktree.string());
  // The server gets its token through the file and the interface through the environment.
  EXPECT_EQ(runs[0].as_object()->find("remoteToken")->as_bool(), false);
  EXPECT_EQ(runs[1].as_object()->find("remoteToken")->as_bool(), true);
  // The token itself must not show up in the arguments of either process.
  for (const auto& run_entry : runs) {
    for (const auto& arg : args_of(run_entry)) EXPECT_EQ(arg.find(published->token), std::string::npos);
  }
}

TEST(CodexTui, StartsTheCodexTarnFoundThoughTheShellsPathLacksIt) {
  Wrapper w;
  // Replaces the constructor's PATH entry, so a bare "codex" would not find the fake and only
  // TARN_CODEX_PROGRAM leads to it.
  w.command.env.set[0] = {"PATH", "/usr/bin:/bin"};  // the login shell's PATH, without the fakes
  w.set("TARN_CODEX_PROGRAM", test_support::source_dir().string() + "/tests/fakes/codex");
  w.command.args = {"--codex-tui", "fix it"};
  auto result = process::run(w.command);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_code(), 0) << result->stderr_bytes;
  const auto runs = w.runs();
  ASSERT_EQ(runs.size(), 1u) << result->stderr_bytes;
  EXPECT_EQ(args_of(runs[0]), std::vector<std::string>{"fix it"});
}

TEST(CodexTui, ABrokenAppServerFallsBackToPlainCodexWithTheNotice) {
  // Neither variant yields a port, so the wrapper gives up either when the stream closes or when
  // its five seconds run out.
  for (const char* variant : {"exit", "silent"}) {
    Wrapper w;
    w.set("TARN_CODEX_TITLE_ENDPOINT", w.endpoint.string());
    w.set("TARN_FAKE_CODEX_APP_SERVER", variant);
    w.command.args = {"--codex-tui", "fix it"};
    auto result = process::run(w.command);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->exit_code(), 0) << variant;
    EXPECT_NE(result->stderr_bytes.find("Tarn: Codex App Server unavailable, starting Codex directly.\n"),
              std::string::npos)
        << variant;
    const auto runs = w.runs();
    // The failed app server is logged first and plain Codex second.
    ASSERT_EQ(runs.size(), 2u) << variant;
    EXPECT_EQ(args_of(runs[1]), std::vector<std::string>{"fix it"});
    EXPECT_EQ(runs[1].as_object()->find("remoteToken")->as_bool(), false) << "never inherited from outside";
    EXPECT_FALSE(fs::exists(w.endpoint));
  }
}

TEST(CodexTui, AnEndpointOutsideItsOwnFolderIsNeitherDeletedNorUsed) {
  Wrapper w;
  // The extension is right and only the folder is wrong, so this exercises the folder comparison.
  // The check has to come before the wrapper removes a stale endpoint, or this file would be lost.
  const fs::path elsewhere = w.root / "precious.json";
  test_support::write_file(elsewhere, "keep me");
  w.set("TARN_CODEX_TITLE_ENDPOINT", elsewhere.string());
  w.command.args = {"--codex-tui", "fix it"};
  auto result = process::run(w.command);
  ASSERT_TRUE(result);
  EXPECT_NE(result->stderr_bytes.find("starting Codex directly"), std::string::npos);
  EXPECT_EQ(test_support::read_file(elsewhere), "keep me");
  EXPECT_EQ(w.runs().size(), 1u) << "no app server was started";
}

// Three runs share one Wrapper and its growing environment, so the later entries override the
// earlier ones and the order of the steps matters.
TEST(CodexTui, WithoutTheEndpointCodexRunsDirectlyAndAStartFailureIsExitOne) {
  Wrapper w;
  w.set("TARN_FAKE_AGENT_EXIT", "4");
  w.command.args = {"--codex-tui"};
  auto direct = process::run(w.command);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->exit_code(), 4);
  ASSERT_EQ(w.runs().size(), 1u);
  EXPECT_TRUE(args_of(w.runs()[0]).empty());

  // A working folder that does not exist makes the start itself fail, which is reported as exit
  // code 1 with a message.
  w.command.env.set.emplace_back("TARN_CODEX_WORKTREE", (w.root / "missing").string());
  auto missing = process::run(w.command);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code(), 1);
  EXPECT_TRUE(missing->stderr_bytes.starts_with("Tarn: could not start Codex: ")) << missing->stderr_bytes;

  // The worktree is valid again, so the missing program is now the sole cause of failure.
  w.command.env.set.emplace_back("PATH", "/nonexistent");
  w.command.env.set.emplace_back("TARN_CODEX_TITLE_ENDPOINT", w.endpoint.string());
  w.command.env.set.emplace_back("TARN_CODEX_WORKTREE", w.worktree.string());
  auto no_codex = process::run(w.command);
  ASSERT_TRUE(no_codex);
  EXPECT_EQ(no_codex->exit_code(), 1);
  // Both starts fail in turn: the app server's brings the notice, then that of plain Codex brings
  // the error.
  EXPECT_NE(no_codex->stderr_bytes.find("Tarn: Codex App Server unavailable, starting Codex directly.\n"
                                        "Tarn: could not start Codex: "),
            std::string::npos)
      << no_codex->stderr_bytes;
}

TEST(CodexTui, UnderAnAppImageCodexGetsNoneOfTheImagesEnvironment) {
  Wrapper w;
  const fs::path mount = w.root / "mount";
  const fs::path bin = w.root / "bin";
  const fs::path seen = w.root / "env.txt";
  // Stands in for Codex and dumps the environment it was given, one variable to a line.
  test_support::write_file(bin / "codex", "#!/bin/sh\nenv > \"$TARN_TEST_ENV_OUT\"\n");
  fs::permissions(bin / "codex", fs::perms::owner_all);
  const std::string path = bin.string() + ":/usr/bin:/bin";
  // The image's own folder leads the PATH; only that entry should disappear, and the rest should
  // stay in order.
  w.set("PATH", (mount / "usr/bin").string() + ":" + path);
  w.set("APPIMAGE", (w.root / "Tarn.AppImage").string());
  w.set("APPDIR", mount.string());
  w.set("OWD", w.root.string());
  w.set("ARGV0", "Tarn.AppImage");
  w.set("LD_LIBRARY_PATH", (mount / "usr/lib").string());
  w.set("TARN_TEST_ENV_OUT", seen.string());
  w.command.args = {"--codex-tui"};
  auto ran = process::run(w.command);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code(), 0) << ran->stderr_bytes;

  std::set<std::string> names;
  std::ifstream in(seen);
  for (std::string line; std::getline(in, line);) {
    names.insert(line.substr(0, line.find('=')));
    if (line.starts_with("PATH=")) {
      EXPECT_EQ(line, "PATH=" + path);
    }
  }
  // Shows that the dump was really written; with an empty file the checks for absent names below
  // would pass without proving anything.
  EXPECT_TRUE(names.contains("PATH"));
  for (const char* gone : {"APPIMAGE", "APPDIR", "OWD", "ARGV0", "LD_LIBRARY_PATH"}) {
    EXPECT_FALSE(names.contains(gone)) << gone;
  }
}

}  // namespace
}  // namespace tarn::agents
