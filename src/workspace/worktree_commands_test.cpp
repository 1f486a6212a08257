/*
 * Drives the worktree functions against real git repositories in a temporary workspace. Most cases
 * start from a project with a bare origin, call the public entry points, and then compare three
 * views of the outcome: the returned value, the state git reports, and the records kept by the
 * service. Refusals are compared as a pair of error kind and message, so a changed wording fails
 * here as well. The last case needs no repository and checks only the JSON form.
 */
#include "workspace/worktree_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "remote/remote_state.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/workspace_fixture_for_tests.hpp"
#include "workspace/workspace_store.hpp"

namespace tarn::workspace::workspace_commands {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using error::IpcErrorKind;
using workspace_fixture::failure;

// A registered project "app" with a bare origin next to it. Members initialise in declaration
// order, and repo and origin both use ws.root, so ws has to stay first.
struct ProjectWithOrigin {
  workspace_fixture::Workspace ws;
  fs::path repo = test_repos::make_repo(ws.root / "app");
  fs::path origin = ws.root / "origin.git";
  std::string id;

  ProjectWithOrigin() {
    test_repos::add_bare_origin(repo, origin);
    auto project = add_repo(*ws, repo.string(), std::nullopt);
    EXPECT_TRUE(project);
    // A constructor cannot use ASSERT, so a failed add_repo is recorded by the EXPECT and leaves
    // the id empty instead of dereferencing an error.
    id = project ? project->id : "";
  }
};

TEST(Worktrees, CreateMakesBranchAndFolderBesideTheRepository) {
  ProjectWithOrigin p;
  auto made = create_worktree(*p.ws, p.id, "  feature/login ", std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << failure(made).second;
  // The slash in the branch name becomes "-" in the folder name, so the worktree is one directory
  // deep.
  const fs::path expected = p.ws.root / "app-worktrees" / "feature-login";
  EXPECT_EQ(made->path, expected.string());
  EXPECT_EQ(made->name, "feature-login");
  EXPECT_EQ(made->branch, "feature/login");
  EXPECT_EQ(made->base_ref, "origin/main");  // the default base
  EXPECT_FALSE(made->is_main);
  EXPECT_EQ(test_repos::git(expected, {"branch", "--show-current"}), "feature/login");
  // The new branch tracks nothing.
  EXPECT_FALSE(tarn_core::git::output_text(p.repo, {"config", "branch.feature/login.remote"}));

  // The same name again: the folder is taken; a free folder with a taken branch names the branch.
  EXPECT_EQ(failure(create_worktree(*p.ws, p.id, "feature/login", std::nullopt, std::nullopt)),
            std::pair(IpcErrorKind::AlreadyExists, expected.string() + " already exists"));
  // No branch has this name yet. The clash is over the folder, because the trailing "-" is dropped
  // and "feature-login" is taken.
  EXPECT_EQ(failure(create_worktree(*p.ws, p.id, "feature-login-", std::nullopt, std::nullopt)).first,
            IpcErrorKind::AlreadyExists);
  test_repos::git(p.repo, {"branch", "taken"});
  EXPECT_EQ(failure(create_worktree(*p.ws, p.id, "taken", std::nullopt, std::nullopt)),
            std::pair(IpcErrorKind::AlreadyExists, std::string("branch taken already exists")));

  // The listing carries the stored base ref and the main worktree first.
  auto listed = list_worktrees(*p.ws, p.id);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0].is_main);
  EXPECT_EQ((*listed)[0].name, "app");
  // Only worktrees made through the create call get a base ref recorded, so the main one has none.
  EXPECT_EQ((*listed)[0].base_ref, std::nullopt);
  // Whole-value equality: what creation returned must match what a later listing builds.
  EXPECT_EQ((*listed)[1], *made);
  EXPECT_EQ(p.ws.service->project_worktrees().project_of(made->path), p.id);
}

TEST(Worktrees, NameRulesAndWorktreesFolderSetting) {
  ProjectWithOrigin p;
  // The first four names are stopped by the checks in checked_branch_name, with 101 characters
  // being just one over the limit. "a..b" and "a b" pass those and are refused by git's own name
  // check. The last is a valid branch name whose folder name comes out empty.
  const std::pair<std::string, std::string> refused[] = {
      {"  ", "invalid name: the name is empty"},
      {std::string(101, 'a'), "invalid name: the name is longer than 100 characters"},
      {"-x", "invalid name: -x is not a valid branch name"},
      {"a@{b", "invalid name: a@{b is not a valid branch name"},
      {"a..b", "invalid name: a..b is not a valid branch name"},
      {"a b", "invalid name: a b is not a valid branch name"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "invalid name: \xE4\xB8\xAD\xE6\x96\x87 cannot be used as a directory name"},
  };
  for (const auto& [name, message] : refused) {
    EXPECT_EQ(failure(create_worktree(*p.ws, p.id, name, std::nullopt, std::nullopt)),
              std::pair(IpcErrorKind::InvalidName, message))
        << name;
  }
  const fs::path folder = p.ws.root / "all-worktrees";
  auto made = create_worktree(*p.ws, p.id, "r\xC3\xA9sum\xC3\xA9", std::string("main"), folder);
  ASSERT_TRUE(made) << failure(made).second;
  // With a worktrees folder set, the project's name becomes a directory inside it. The branch
  // keeps its accented letters, while the folder name has "-" for the inner one and nothing for
  // the last.
  EXPECT_EQ(made->path, (folder / "app" / "r-sum").string());
  EXPECT_EQ(made->branch, "r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(made->base_ref, "main");
}

TEST(Worktrees, BaseOnTheRemoteIsFetchedFirst) {
  ProjectWithOrigin p;
  // Someone else pushes to origin; the local origin/main is now behind.
  const fs::path other = p.ws.root / "other";
  test_repos::git(p.ws.root, {"clone", "--quiet", p.origin.string(), other.string()});
  test_repos::commit_file(other, "news.txt", "new\n");
  test_repos::git(other, {"push", "--quiet", "origin", "main"});
  const std::string pushed = test_repos::git(other, {"rev-parse", "HEAD"});
  // Guards the setup: if the local ref were already up to date, the check on head below would pass
  // without any fetch.
  ASSERT_NE(test_repos::git(p.repo, {"rev-parse", "origin/main"}), pushed);

  auto made = create_worktree(*p.ws, p.id, "fresh", std::string(" origin/main "), std::nullopt);
  ASSERT_TRUE(made) << failure(made).second;
  // The pushed commit can only be here if the fetch ran before the worktree was added.
  EXPECT_EQ(made->head, pushed);
  EXPECT_EQ(made->base_ref, "origin/main");
}

// The project is built before PATH changes, so the log holds no git calls from the setup.
TEST(Worktrees, OptionLikeBaseIsRefusedBeforeGitFetchOrAddRuns) {
  ProjectWithOrigin p;
  // A git first on PATH that logs every call, then runs the real one.
  const fs::path bin = test_support::make_temp_dir("logged-git");
  const fs::path log = bin / "calls.log";
  // Each call appends one line with its arguments, and exec then hands over to the real git, so
  // behaviour stays the same.
  test_support::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
  ::chmod((bin / "git").c_str(), 0755);
  test_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

  // Covers both places where a dash counts: at the very start, and right after the first slash,
  // which is the part that would reach the fetch.
  for (const std::string base : {"origin/--upload-pack=x", "-x", "origin/-q"}) {
    EXPECT_EQ(failure(create_worktree(*p.ws, p.id, "evil", base, std::nullopt)),
              std::pair(IpcErrorKind::InvalidName, "invalid name: " + base + " is not a valid ref"));
  }
  const std::string calls = test_support::read_file(log);
  EXPECT_EQ(calls.find("fetch"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("worktree add"), std::string::npos) << calls;
  EXPECT_FALSE(fs::exists(p.ws.root / "app-worktrees" / "evil"));

  // A branch part that is no ref name is not fetched; the base still reaches
  // `git worktree add` only after "--".
  auto odd = create_worktree(*p.ws, p.id, "odd", std::string("origin/main~0"), std::nullopt);
  ASSERT_TRUE(odd) << failure(odd).second;
  const std::string after = test_support::read_file(log);
  // The log is only ever appended to, so this covers every call so far, including the creation of
  // "odd".
  EXPECT_EQ(after.find("fetch"), std::string::npos) << after;
  EXPECT_NE(after.find("worktree add --no-track -b odd -- "), std::string::npos) << after;
}

TEST(Worktrees, CurrentBranchNamedLikeAnOptionIsTheDefaultBaseAsABranch) {
  ProjectWithOrigin p;
  // Without origin's HEAD the default base falls back to the current branch, which is what this
  // case needs.
  test_repos::git(p.repo, {"remote", "set-head", "origin", "--delete"});
  // The ref is written directly because git's branch command refuses a name that starts with a
  // dash.
  test_repos::git(p.repo, {"update-ref", "refs/heads/--mirror", "HEAD"});
  test_repos::git(p.repo, {"symbolic-ref", "HEAD", "refs/heads/--mirror"});
  ASSERT_EQ(repo_refs(*p.ws, p.id)->default_base, "--mirror");

  auto made = create_worktree(*p.ws, p.id, "task", std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << failure(made).second;
  // The right commit shows that "--mirror" was resolved as a branch and not taken as an option.
  EXPECT_EQ(made->head, test_repos::git(p.repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(made->base_ref, "--mirror");
}

TEST(Worktrees, RemovalKeepsAnUnmergedBranchAndSaysWhy) {
  ProjectWithOrigin p;
  auto merged = create_worktree(*p.ws, p.id, "merged", std::string("main"), std::nullopt);
  auto ahead = create_worktree(*p.ws, p.id, "ahead", std::string("main"), std::nullopt);
  ASSERT_TRUE(merged && ahead);
  // One commit beyond main makes this branch unmerged, while "merged" still points at main's
  // commit.
  test_repos::commit_file(ahead->path, "work.txt", "work\n");

  auto kept = remove_worktree(*p.ws, p.id, ahead->path + "/", false);  // trailing "/" still matches
  ASSERT_TRUE(kept) << failure(kept).second;
  // Removing the worktree succeeds even though its branch stays; the reason travels in the result.
  EXPECT_EQ(*kept, (RemoveWorktreeResult{"ahead", false, "the branch has commits that are not merged"}));
  EXPECT_FALSE(fs::exists(ahead->path));
  // The two leading spaces are git's mark for a branch that no worktree has checked out.
  EXPECT_EQ(test_repos::git(p.repo, {"branch", "--list", "ahead"}), "  ahead");
  EXPECT_EQ(json::to_value(*kept), json::Value(json::Object{{"branch", "ahead"},
                                                      {"branchDeleted", false},
                                                      {"branchKeptReason", "the branch has commits that are not merged"}}));

  auto deleted = remove_worktree(*p.ws, p.id, merged->path, false);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, (RemoveWorktreeResult{"merged", true, std::nullopt}));
  // Empty means that both stored base refs are gone, including the one for "ahead", whose branch
  // was kept.
  EXPECT_TRUE(app_database::list_worktree_meta(p.ws.service->db()).value().empty());
}

TEST(Worktrees, RemovalRefusals) {
  ProjectWithOrigin p;
  // Passes force as true to show that it does not open the way to the main worktree.
  EXPECT_EQ(failure(remove_worktree(*p.ws, p.id, p.repo.string(), true)).first, IpcErrorKind::CannotRemoveMainWorktree);
  EXPECT_EQ(failure(remove_worktree(*p.ws, p.id, "/nowhere", false)),
            std::pair(IpcErrorKind::WorktreeNotFound, std::string("worktree not found: /nowhere")));

  auto dirty = create_worktree(*p.ws, p.id, "dirty", std::nullopt, std::nullopt);
  ASSERT_TRUE(dirty);
  // One untracked file is enough for git to refuse a removal without force.
  test_support::write_file(fs::path(dirty->path) / "scratch.txt", "x");
  EXPECT_EQ(failure(remove_worktree(*p.ws, p.id, dirty->path, false)),
            std::pair(IpcErrorKind::WorktreeHasChanges, std::string("the worktree has uncommitted changes")));
  EXPECT_TRUE(remove_worktree(*p.ws, p.id, dirty->path, true));

  // A worktree whose folder is gone is pruned instead.
  auto gone = create_worktree(*p.ws, p.id, "gone", std::nullopt, std::nullopt);
  ASSERT_TRUE(gone);
  fs::remove_all(gone->path);
  auto listed = list_worktrees(*p.ws, p.id);
  ASSERT_TRUE(listed);
  // "dirty" was removed above, so the list holds the main worktree and this one.
  EXPECT_TRUE(listed->back().prunable);
  auto pruned = remove_worktree(*p.ws, p.id, gone->path, false);
  ASSERT_TRUE(pruned) << failure(pruned).second;
  EXPECT_EQ(list_worktrees(*p.ws, p.id)->size(), 1u);
}

TEST(Worktrees, RemovalKeepsCommitsThatNoBranchHolds) {
  ProjectWithOrigin p;
  auto wt = create_worktree(*p.ws, p.id, "bisect", std::nullopt, std::nullopt);
  ASSERT_TRUE(wt);
  test_repos::git(wt->path, {"checkout", "--quiet", "--detach"});
  auto at_a_branch = remove_worktree(*p.ws, p.id, wt->path, false);  // HEAD is still main's commit
  ASSERT_TRUE(at_a_branch) << failure(at_a_branch).second;

  wt = create_worktree(*p.ws, p.id, "detached", std::nullopt, std::nullopt);
  ASSERT_TRUE(wt);
  test_repos::git(wt->path, {"checkout", "--quiet", "--detach"});
  test_repos::commit_file(wt->path, "fix.txt", "the fix\n");
  // Takes the path as a parameter because the worktree named in the message is not always the one
  // asked to be removed.
  const auto refusal = [](const std::string& path) {
    return std::pair(IpcErrorKind::ChangeRefused, "the worktree " + path +
                                                      " is on commits that no branch holds, and removing it would lose "
                                                      "them; create a branch for them first");
  };
  // Force covers uncommitted changes, not commits that would be lost, so both values give the same
  // refusal.
  for (bool force : {false, true}) EXPECT_EQ(failure(remove_worktree(*p.ws, p.id, wt->path, force)), refusal(wt->path));
  EXPECT_TRUE(fs::exists(fs::path(wt->path) / "fix.txt"));

  // Its folder deleted by hand, its commits are still there until a prune:
  // removing another folderless worktree would prune both.
  auto gone = create_worktree(*p.ws, p.id, "gone", std::nullopt, std::nullopt);
  ASSERT_TRUE(gone);
  fs::remove_all(wt->path);
  fs::remove_all(gone->path);
  // The request names "gone", but the message names the detached worktree, whose commits the prune
  // would give up.
  EXPECT_EQ(failure(remove_worktree(*p.ws, p.id, gone->path, false)), refusal(wt->path));
  // Main, detached and gone are all still listed, so the refusal came before any prune.
  EXPECT_EQ(list_worktrees(*p.ws, p.id)->size(), 3u);

  const auto listed = list_worktrees(*p.ws, p.id);
  ASSERT_TRUE(listed);
  for (const auto& info : *listed) {
    // The head comes from the listing because the folder is deleted and git can no longer be run
    // inside it.
    if (info.path == wt->path) test_repos::git(p.repo, {"branch", "keep-the-fix", info.head.value()});
  }
  auto removed = remove_worktree(*p.ws, p.id, gone->path, false);
  ASSERT_TRUE(removed) << failure(removed).second;
  // With a branch holding the fix, one removal prunes both folderless worktrees and leaves only
  // the main one.
  EXPECT_EQ(list_worktrees(*p.ws, p.id)->size(), 1u);
  // The commit outlives the prune and can be reached through the new branch.
  EXPECT_EQ(test_repos::git(p.repo, {"log", "-1", "--format=%s", "keep-the-fix"}), "add fix.txt");
}

TEST(Worktrees, AnUnreadableSshRegistryLeavesTheLocalListing) {
  ProjectWithOrigin p;
  const fs::path home = p.ws.root / "home";
  test_support::write_file(home / "remote" / "hosts.json", "{ not json");
  auto remote = std::make_shared<remote::RemoteState>(home, p.ws.db, std::nullopt);
  // A second service on the same database, so p.id is valid here too, but this one has a remote
  // state.
  WorkspaceService service(p.ws.db, {}, remote);
  ASSERT_FALSE(list_repos(service)->empty());
  // Makes sure the broken file really causes a read error; otherwise the listing below would prove
  // nothing.
  ASSERT_FALSE(remote::registry::list_hosts(remote->registry)) << "the registry cannot be read";

  auto listed = list_worktrees(service, p.id);
  ASSERT_TRUE(listed) << failure(listed).second;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "app");
}

TEST(Worktrees, RepoRefsAndDefaultBase) {
  ProjectWithOrigin p;
  test_repos::git(p.repo, {"branch", "zeta"});
  auto refs = repo_refs(*p.ws, p.id);
  ASSERT_TRUE(refs);
  // The three default bases checked here form a fallback: origin's HEAD first, then the current
  // branch, then plain "HEAD" once it is detached.
  EXPECT_EQ(refs->default_base, "origin/main");
  EXPECT_EQ(refs->refs, (std::vector<std::string>{"main", "origin/main", "zeta"}));

  test_repos::git(p.repo, {"remote", "set-head", "origin", "--delete"});
  EXPECT_EQ(repo_refs(*p.ws, p.id)->default_base, "main");
  test_repos::git(p.repo, {"checkout", "--quiet", "--detach"});
  EXPECT_EQ(repo_refs(*p.ws, p.id)->default_base, "HEAD");
}

TEST(Worktrees, LocalWorktreeJsonHasNoDestination) {
  WorktreeInfo info{"/r/app", "app", std::nullopt, "abc", std::nullopt, true, false, false, std::nullopt};
  // Unset branch and baseRef are written as null, while an unset destination leaves its key out
  // altogether.
  EXPECT_EQ(json::write(json::to_value(info)),
            R"({"path":"/r/app","name":"app","branch":null,"head":"abc","baseRef":null,"isMain":true,"locked":false,"prunable":false})");
  info.destination = WorktreeDestination{"h", "Box", "/srv/app"};
  EXPECT_NE(json::write(json::to_value(info)).find(R"("destination":{"hostId":"h","label":"Box","path":"/srv/app"})"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn::workspace::workspace_commands
