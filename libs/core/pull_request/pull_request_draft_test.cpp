// Drafting a pull request's title and description with an agent program:
// the shared fake agents on PATH record their prompt and answer what the
// test says, on a real repository whose branch is ahead of its remote base.

#include "core/pull_request/pull_request_draft.hpp"

#include <gtest/gtest.h>

#include "core/test_repos.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::pull_request::pull_request_draft {
namespace {

namespace fs = std::filesystem;
using test_repos::git;

// Fake agents first on PATH; each writes its stdin to `prompt` and its
// arguments to `argv`.
struct Agents {
  // Must stay the first member: the two paths are built from its folder, and the environment
  // variables from those paths, in declaration order.
  test_support::FakePrograms programs;
  fs::path prompt = programs.folder() / "prompt.txt";
  fs::path argv = programs.folder() / "argv.jsonl";
  test_support::ScopedEnv prompt_out{"TARN_FAKE_AGENT_PROMPT_OUT", prompt.c_str()};
  test_support::ScopedEnv argv_log{"TARN_FAKE_AGENT_ARGV_LOG", argv.c_str()};

  void add(const std::string& program) { programs.link(program); }
};

// A repository with a bare origin, switched to a new branch that has no commits of its own yet.
// Each test adds the commits it needs, and without one a draft ends in the refusal for a branch
// with no commits. root comes before repo because repo is created inside it.
struct Branch {
  fs::path root = test_support::make_temp_dir("prd");
  fs::path repo = test_repos::make_repo(root / "app");
  Branch() {
    test_repos::add_bare_origin(repo, root / "app.git");
    git(repo, {"switch", "--quiet", "-c", "topic"});
  }
};

TEST(PullRequestDraft, DraftsFromCommitsAndDiff) {
  Branch b;
  // Two commits make the order visible. The log is newest first, so docs.txt precedes login.txt,
  // and the diff goes by path, which also puts docs.txt first and leaves the passkeys line at the
  // very end.
  test_repos::commit_file(b.repo, "login.txt", "passkeys\n");
  test_repos::commit_file(b.repo, "docs.txt", "how to\n");
  Agents agents;
  agents.add("codex");
  // The answer breaks the output rules on purpose, with a code fence around it and a full stop
  // after the title. The expected record below has neither.
  test_support::ScopedEnv answer("TARN_FAKE_AGENT_ANSWER", "```markdown\nAdd passkey sign-in.\n\nWhat and why.\n```\n");
  auto drafted = draft_pull_request(b.repo, changes::CommitMessageAgent::Auto, "STYLE TEXT", "main");
  ASSERT_TRUE(drafted.has_value()) << drafted.error().message();
  EXPECT_EQ(*drafted, (DraftedPullRequest{"Add passkey sign-in", "What and why.", "Codex"}));
  EXPECT_NE(test_support::read_file(agents.argv)
                .find(R"("program": "codex", "args": ["exec", "--ephemeral", "--skip-git-repo-check", "-s", "read-only"])"),
            std::string::npos)
      << test_support::read_file(agents.argv);

  const std::string prompt = test_support::read_file(agents.prompt);
  EXPECT_TRUE(prompt.starts_with("You are writing a GitHub pull request title and description"));
  EXPECT_NE(prompt.find("Style for the title:\nSTYLE TEXT\n\nOutput rules."), std::string::npos);
  const auto commits = prompt.find("Commits on the branch:\n- add docs.txt (");
  ASSERT_NE(commits, std::string::npos);
  EXPECT_NE(prompt.find(")\n- add login.txt (", commits), std::string::npos);
  EXPECT_NE(prompt.find("Diff against the base:\n```diff\ndiff --git a/docs.txt"), std::string::npos);
  // The diff ends with its own line break and the prompt adds another before the closing fence,
  // hence the empty line.
  EXPECT_TRUE(prompt.ends_with("+passkeys\n\n```\n"));
  const auto rules = prompt.find("Output rules.");
  // Pins the length of the rules block up to its closing blank line: 56 + 92 + 95 + 85 characters
  // for the heading and the three rules make 328. A change to the wording of the rules must change
  // this number too.
  EXPECT_EQ(prompt.find("\n\nCommits on the branch:") - rules, 328u);
}

TEST(PullRequestDraft, RefusalsBeforeTheAgentRuns) {
  Branch b;
  Agents agents;
  agents.add("claude");
  test_support::ScopedEnv answer("TARN_FAKE_AGENT_ANSWER", "Title\n");
  // In a git revision the first name would read as a range, and the second starts like an option.
  // Both must stop at the name check, before the repository is read.
  for (const std::string& base : std::vector<std::string>{"a..b", "-main"}) {
    auto refused = draft_pull_request(b.repo, changes::CommitMessageAgent::Auto, "", base);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "the base branch name is not valid");
  }
  // The name is valid here and the remote exists, but the topic branch still equals main, so the
  // commit list comes back empty.
  auto nothing = draft_pull_request(b.repo, changes::CommitMessageAgent::Auto, "", "main");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message(), "the branch has no commits beyond its base to describe");
  // The fake agent writes this file when it runs, so its absence shows that none of the refusals
  // so far started it.
  EXPECT_FALSE(fs::exists(agents.prompt));

  // With a commit the draft gets past the empty-list check and reaches the choice of agent. Only
  // claude is linked, so asking for Codex by name has to fail instead of falling back to the one
  // that is there.
  test_repos::commit_file(b.repo, "x.txt", "x\n");
  auto missing = draft_pull_request(b.repo, changes::CommitMessageAgent::Codex, "", "main");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "Codex is not installed or not on PATH; choose another agent in Settings > Git");
  // A repository without origin fails at the remote check, which comes before the commit list is
  // read.
  const fs::path lonely = test_repos::make_repo(b.root / "lonely");
  auto no_remote = draft_pull_request(lonely, changes::CommitMessageAgent::Auto, "", "main");
  ASSERT_FALSE(no_remote.has_value());
  EXPECT_EQ(no_remote.error().message(), "there is no remote to compare with");
}

TEST(PullRequestDraft, ARemoteNamedLikeAnOptionStaysAName) {
  Branch b;
  test_repos::commit_file(b.repo, "x.txt", "x\n");
  const fs::path out = b.root / "out";
  fs::create_directories(out);
  // If git took this remote name for an option, the diff would be written to a file under out and
  // would be missing from the prompt. Because the reference starts with refs/remotes/, neither may
  // happen, and the two checks at the end cover one effect each.
  test_repos::rename_origin_by_hand(b.repo, "--output=" + out.string());
  Agents agents;
  agents.add("claude");
  test_support::ScopedEnv answer("TARN_FAKE_AGENT_ANSWER", "Title\n");
  auto drafted = draft_pull_request(b.repo, changes::CommitMessageAgent::Auto, "", "main");
  ASSERT_TRUE(drafted.has_value()) << drafted.error().message();
  EXPECT_NE(test_support::read_file(agents.prompt).find("+x\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(PullRequestDraft, AgentFailuresNameTheAgent) {
  Branch b;
  test_repos::commit_file(b.repo, "x.txt", "x\n");
  Agents agents;
  agents.add("opencode");
  {
    // The forced exit code and error text apply to this block only, so the claude case below can
    // run to a normal end. The spaces around the error text must be gone from the message.
    test_support::ScopedEnv exit("TARN_FAKE_AGENT_EXIT", "3");
    test_support::ScopedEnv said("TARN_FAKE_AGENT_STDERR", "  it broke  \n");
    auto failed = draft_pull_request(b.repo, changes::CommitMessageAgent::Opencode, "", "main");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "OpenCode failed: it broke");
  }

  agents.add("claude");
  // Dots and spaces alone leave no title, so a run that succeeded still counts as an empty answer,
  // reported under the agent's display name.
  test_support::ScopedEnv answer("TARN_FAKE_AGENT_ANSWER", " ... \n");
  auto empty = draft_pull_request(b.repo, changes::CommitMessageAgent::Claude, "", "main");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Claude Code returned no message");

  // PATH now names just one new folder, which hides the agents linked above, so the automatic
  // choice has nothing to pick.
  test_support::ScopedEnv none("PATH", test_support::make_temp_dir("none").c_str());
  auto no_agent = draft_pull_request(b.repo, changes::CommitMessageAgent::Auto, "", "main");
  ASSERT_FALSE(no_agent.has_value());
}

}  // namespace
}  // namespace tarn_core::pull_request::pull_request_draft
