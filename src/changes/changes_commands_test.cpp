// The changes commands as the UI reaches them: through the dispatcher, on a
// registered project with a local bare origin, answering JSON.

#include <gtest/gtest.h>

#include <algorithm>

#include "changes/watch_state.hpp"
#include "config/config_store.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "support/command_app.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_env.hpp"

namespace tarn::changes {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_repos::git;

// The project has a bare origin and the changes watch state.
struct ChangesApp : test_support::CommandApp {
  // The lambda is handed to the base class before ChangesApp itself exists, so it works on the
  // CommandApp it is given. The watch state is put in place here, ahead of the first
  // watch_worktree or refresh_changes call.
  ChangesApp()
      : CommandApp("chapp", [](CommandApp& a) {
          a.app.state.manage(std::make_shared<WatchState>(a.app.handle));
          test_repos::identify(a.repo);
          test_repos::add_bare_origin(a.repo, a.root / "app.git");
        }) {}
};

// One story told in order, where later steps need earlier ones: the commit needs the staged file,
// the refused pull needs a branch not yet published, and `pushed` in the history needs the push.
TEST(ChangesCommands, StageCommitPushAndReadBack) {
  ChangesApp a;
  test_support::write_file(a.repo / "README.md", "hello\nagain\n");
  EXPECT_TRUE(a.on_repo("stage_change", R"("relativePath":"README.md")").ok);
  auto diff = a.on_repo("read_file_diff", R"("relativePath":"README.md","source":{"kind":"staged"})");
  EXPECT_EQ(diff.json, R"({"original":"hello\n","modified":"hello\nagain\n"})");
  EXPECT_EQ(a.on_repo("read_file_diff", R"("relativePath":"README.md","originalPath":null,"source":{"kind":"staged"})")
                .json,
            diff.json);
  // What the diff view draws of the same two sides.
  EXPECT_EQ(a.on_repo("read_drawn_diff", R"("relativePath":"README.md","originalPath":null,"source":{"kind":"staged"})")
                .json,
            R"({"hasOriginal":true,"hasModified":true,"pieces":[)"
            R"({"originalLine":1,"modifiedLine":1,"changed":false,"folded":0,"original":["hello"],"modified":["hello"]},)"
            R"({"originalLine":2,"modifiedLine":2,"changed":true,"folded":0,"original":[],"modified":["again"]},)"
            R"({"originalLine":2,"modifiedLine":3,"changed":false,"folded":0,"original":[""],"modified":[""]}]})");

  // A summary of one space counts as none. The refusal leaves the index alone, so the commit after
  // it still has the staged line.
  auto refused = a.on_repo("commit_changes", R"("summary":" ","description":"","amend":false,"allowPushed":true)");
  EXPECT_EQ(refused.json, R"({"kind":"invalidCommit","message":"the commit needs a summary"})");
  EXPECT_TRUE(a.on_repo("commit_changes", R"("summary":"Say again","description":"","amend":false,"allowPushed":true)").ok);
  EXPECT_EQ(a.on_repo("get_last_commit_message").json, R"({"summary":"Say again","description":""})");

  // Nothing is published yet: the remote is known but there is no upstream, and with nothing to
  // compare against, both counts stay 0 in spite of the new commit.
  auto sync = a.on_repo("get_branch_sync");
  EXPECT_EQ(sync.json, R"({"branch":"main","upstream":null,"ahead":0,"behind":0,"remote":"origin","rewritten":false,)"
                       R"("upstreamCommit":null})");
  EXPECT_EQ(a.on_repo("pull_branch", R"("kind":"fastForward")").json,
            R"({"kind":"pushUnavailable","message":"the branch has no upstream to pull from"})");
  auto pushed = a.on_repo("push_branch");  // publishes
  EXPECT_TRUE(pushed.ok) << pushed.json;
  EXPECT_EQ(pushed.json, "null");
  EXPECT_TRUE(a.on_repo("fetch_remote").ok);

  auto commits = a.on_repo("list_commits", R"("limit":1000)");
  auto parsed = json::parse(commits.json);
  ASSERT_TRUE(parsed && parsed->as_array()) << commits.json;
  // The limit of 1000 is an upper bound: the fixture's first commit and the one made here are all
  // there is, newest first.
  ASSERT_EQ(parsed->as_array()->size(), 2u);
  const auto& newest = *(*parsed->as_array())[0].as_object();
  EXPECT_EQ(*newest.find("subject")->as_string(), "Say again");
  EXPECT_EQ(*newest.find("pushed")->as_bool(), true);
  auto files = a.on_repo("list_commit_files", R"("hash":")" + *newest.find("hash")->as_string() + "\"");
  EXPECT_EQ(files.json, R"([{"path":"README.md","originalPath":null,"kind":"modified","lines":{"added":1,"removed":0}}])");
}

// Follows a draft from the settings to the agent's prompt and back. The fake claude program writes
// the prompt it was given to one file and answers with a set text, so both directions can be
// checked without a real agent.
TEST(ChangesCommands, DraftsWithTheAgentAndStyleOfTheSettings) {
  ChangesApp a;
  test_support::FakePrograms bin;
  bin.link("claude");
  const fs::path prompt = a.root / "prompt.txt";
  test_support::ScopedEnv out("TARN_FAKE_AGENT_PROMPT_OUT", prompt.c_str());
  // The first line becomes the summary and what follows the blank line the description; the last
  // line break is dropped.
  test_support::ScopedEnv answer("TARN_FAKE_AGENT_ANSWER", "docs: say more\n\nThe readme was short.\n");

  EXPECT_EQ(a.on_repo("draft_commit_message").json,
            R"({"kind":"commitDraft","message":"nothing is staged to draft a message from"})");
  test_support::write_file(a.repo / "README.md", "hello\nmore\n");
  EXPECT_TRUE(a.on_repo("stage_change", R"("relativePath":"README.md")").ok);
  EXPECT_EQ(a.on_repo("draft_commit_message").json,
            R"({"summary":"docs: say more","description":"The readme was short.","agentLabel":"Claude Code"})");
  EXPECT_NE(test_support::read_file(prompt).find("Style:\nFollow the Conventional Commits specification."),
            std::string::npos);

  // Custom without a text of its own drafts in the plain style.
  auto store = a.app.state.try_get<config::ConfigStore>();
  // The snapshot is a copy: edits to it count only after update_settings. The same copy serves the
  // second update, so Custom is still set when the instructions are added.
  auto settings = store->snapshot_config();
  settings.git.commit_message_style = config::CommitMessageStyle::Custom;
  ASSERT_TRUE(store->update_settings(settings));
  EXPECT_TRUE(a.on_repo("draft_commit_message").ok);
  EXPECT_NE(test_support::read_file(prompt).find("Style:\nWrite the subject in the imperative mood"), std::string::npos);
  settings.git.commit_message_instructions = "Write like a pirate.";
  // Only claude was linked, so choosing Codex must end in the error that names it; the new
  // instructions do not reach a prompt in this test.
  settings.git.commit_message_agent = config::CommitMessageAgent::Codex;
  ASSERT_TRUE(store->update_settings(settings));
  EXPECT_EQ(a.on_repo("draft_commit_message").json,
            R"({"kind":"commitDraft","message":"Codex is not installed or not on PATH; choose another agent in Settings > Git"})");
}

TEST(ChangesCommands, RefusalsAnswerTheirKinds) {
  ChangesApp a;
  struct Row {
    std::string command, args, answer;
  };
  const std::string elsewhere = (a.root / "elsewhere").string();
  // Each row must fail for its own reason. "abc" is too short for a commit hash, while forty
  // letters a have the form of one, so that row fails for want of an upstream and not for its
  // hash. The two SSH rows differ in the same way: one identifier cannot be read, the other can
  // but there is no SSH service to reach it.
  const Row rows[] = {
      {"get_branch_sync", R"({"worktreePath":")" + elsewhere + "\"}",
       R"({"kind":"worktreeNotFound","message":"worktree not found: )" + elsewhere + "\"}"},
      {"get_branch_sync", R"({"worktreePath":"tarn-ssh:bad"})",
       R"({"kind":"internal","message":"background task failed: The SSH worktree identifier is invalid"})"},
      {"push_branch", R"({"worktreePath":"tarn-ssh://0b7d4c1e-6f55-4f4e-9a49-2c1f0e6d8a10"})",
       R"({"kind":"internal","message":"background task failed: SSH worktrees are unavailable."})"},
      {"list_commit_files", R"({"worktreePath":")" + a.repo.string() + R"(","hash":"abc"})",
       R"({"kind":"changeRefused","message":"that is not a commit hash"})"},
      {"stage_changes", R"({"worktreePath":")" + a.repo.string() + R"(","relativePaths":["../x"]})",
       R"({"kind":"invalidPath","message":"not a valid path inside the worktree: ../x"})"},
      {"force_push_branch", R"({"worktreePath":")" + a.repo.string() + R"(","upstreamCommit":")" + std::string(40, 'a') + "\"}",
       R"({"kind":"pushUnavailable","message":"the branch has no upstream to replace"})"},
  };
  for (const auto& row : rows) {
    auto reply = a.call(row.command, row.args);
    EXPECT_FALSE(reply.ok) << row.command;
    EXPECT_EQ(reply.json, row.answer) << row.command;
  }
  // No worktree, a negative limit, and 4294967296, one more than an unsigned 32-bit number can
  // hold.
  for (const auto* args : {R"({"limit":1})", R"({"worktreePath":"/x","limit":-1})",
                           R"({"worktreePath":"/x","limit":4294967296})"}) {
    auto reply = a.call("list_commits", args);
    EXPECT_FALSE(reply.ok) << args;
    // A handler's error is an object and starts with a brace; an argument error is a bare JSON
    // string, so the first character tells them apart.
    EXPECT_EQ(reply.json.front(), '"') << "the bridge's plain-text argument error: " << reply.json;
  }
}

// Events arrive in their own time, so the test counts what has come, acts, and then waits for one
// more. The counts run over the whole log since the start, which is why earlier events must be
// reckoned with at each wait.
TEST(ChangesCommands, WatchAnswersTheFirstVersionAndRefreshEmitsTheNext) {
  ChangesApp a;
  test_support::write_file(a.repo / "new.txt", "a\nb\n");
  auto first = a.on_repo("watch_worktree");
  EXPECT_EQ(first.json, R"({"worktreePath":")" + a.repo.string() +
                            R"(","version":1,"files":[{"path":"new.txt","originalPath":null,"staged":null,)"
                            R"("unstaged":"untracked","stagedLines":null,"unstagedLines":{"added":2,"removed":0}}],"git":true})");
  EXPECT_EQ(a.on_repo("watch_worktree").json, "null");  // already watched

  // The watches are put in place after the answer: a file written until one is seen.
  const auto batches = [&] {
    return static_cast<std::size_t>(std::ranges::count(a.app.events.events(), std::string("worktree-changed"),
                                                       &test_support::EmittedEvent::name));
  };
  for (int tries = 0; batches() == 0 && tries < 30; ++tries) {
    // The content changes with each try, so no write repeats the one before; the loop gives up
    // after thirty tries of at most one second's wait each.
    test_support::write_file(a.repo / "probe.txt", std::to_string(tries));
    (void)a.app.events.wait_for("worktree-changed", 1, std::chrono::seconds(1));
  }
  ASSERT_EQ(batches(), 1u);
  // Marks where the log ends now, so that the search below starts after the probe file's batch.
  const auto settled = a.app.events.events().size();

  // Staging writes git's index: the watcher's batch says so, and so does the version after it.
  EXPECT_TRUE(a.on_repo("stage_change", R"("relativePath":"new.txt")").ok);
  // Two in all: the probe's batch, asserted above to be exactly one, and the one from staging.
  ASSERT_TRUE(a.app.events.wait_for("worktree-changed", 2, std::chrono::seconds(30)));
  auto sent = a.app.events.events();
  const auto batch = std::ranges::find(sent.begin() + static_cast<std::ptrdiff_t>(settled), sent.end(),
                                       std::string("worktree-changed"), &test_support::EmittedEvent::name);
  ASSERT_NE(batch, sent.end());
  EXPECT_EQ(batch->payload_json, R"({"worktreePath":")" + a.repo.string() + R"(","directories":[],"everything":false,"git":true})");
  // Kept as an index because `sent` is assigned again below, after which the iterator `batch` may
  // no longer be used.
  const auto batch_index = batch - sent.begin();
  // With two versions before the batch, say, the wait is for a third; a wait for just one would be
  // met by an old version that does not show the staging yet.
  const auto versions_until_batch = static_cast<std::size_t>(
      std::count_if(sent.begin(), batch, [](const auto& e) { return e.name == "worktree-changes-changed"; }));
  ASSERT_TRUE(a.app.events.wait_for("worktree-changes-changed", versions_until_batch + 1, std::chrono::seconds(30)));
  sent = a.app.events.events();
  const auto after_batch = sent.begin() + batch_index;
  const auto after =
      std::find_if(after_batch, sent.end(), [](const auto& e) { return e.name == "worktree-changes-changed"; });
  ASSERT_NE(after, sent.end());
  EXPECT_NE(after->payload_json.find(R"("staged":"added")"), std::string::npos) << after->payload_json;
  EXPECT_NE(after->payload_json.find(R"("git":true})"), std::string::npos) << after->payload_json;

  // A refresh always sends a new version; HEAD did not move.
  const auto versions = [&] {
    return std::ranges::count(a.app.events.events(), std::string("worktree-changes-changed"),
                              &test_support::EmittedEvent::name);
  };
  // Taken before the refresh, so that the wait can be met only by a version sent after this count.
  const auto before = static_cast<std::size_t>(versions());
  EXPECT_EQ(a.on_repo("refresh_changes").json, "null");
  ASSERT_TRUE(a.app.events.wait_for("worktree-changes-changed", before + 1, std::chrono::seconds(10)));
  sent = a.app.events.events();
  const auto last = std::find_if(sent.rbegin(), sent.rend(), [](const auto& e) { return e.name == "worktree-changes-changed"; });
  EXPECT_EQ(last->payload_json.find(R"("version":1,)"), std::string::npos) << last->payload_json;
  EXPECT_NE(last->payload_json.find(R"("git":false})"), std::string::npos) << last->payload_json;

  // Saving a file gives one batch naming its folder, and a version even when the list is the same.
  const auto seen = batches();
  test_support::write_file(a.repo / "guide.md", "x");
  ASSERT_TRUE(a.app.events.wait_for("worktree-changed", seen + 1, std::chrono::seconds(30)));
  sent = a.app.events.events();
  const auto saved = std::find_if(sent.rbegin(), sent.rend(), [](const auto& e) { return e.name == "worktree-changed"; });
  // The empty name is the worktree's own top folder, where guide.md lies.
  EXPECT_NE(saved->payload_json.find(R"("directories":[""])"), std::string::npos) << saved->payload_json;

  // Refreshing a path that is not watched is no error; it answers null, as the null path after it
  // does.
  EXPECT_EQ(a.call("refresh_changes", R"({"worktreePath":"/elsewhere"})").json, "null");
  EXPECT_EQ(a.call("watch_worktree", R"({"worktreePath":null})").json, "null");
}

}  // namespace
}  // namespace tarn::changes
