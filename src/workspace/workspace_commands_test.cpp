// The workspace commands as the UI reaches them: through the dispatcher, with
// the service that setup registers, answering JSON.

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "app/command_list.hpp"
#include "config/config_store.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "ipc/call_support.hpp"
#include "ipc/dispatcher.hpp"
#include "persistence/app_database.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "workspace/linked_folder_error.hpp"
#include "workspace/workspace_events.hpp"
#include "workspace/workspace_models.hpp"
#include "workspace/workspace_setup.hpp"
#include "workspace/worktree_commands.hpp"
#include "support/dispatch_call.hpp"

namespace tarn::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

// A program dispatcher over a registry holding what setup registers before
// the workspace step: the app database and the settings store.
struct WorkspaceApp {
  // Member order matters: the dispatcher is built from `app.handle`, so `app` has to be
  // constructed before it and destroyed after it.
  fs::path root = test_support::make_temp_dir("wsapp");
  test_support::TestApp app;
  ipc::Dispatcher dispatcher{app.handle, command_list()};

  // The settings store and the database go into the registry before the setup call, which looks
  // them up there. The store receives `root` as its second argument, and the worktrees folder test
  // relies on "~" resolving to it.
  explicit WorkspaceApp(const std::string& config_json = "{}") {
    test_support::write_file(root / "config.json", config_json);
    app.state.manage(std::make_shared<config::ConfigStore>(root / "config.json", root));
    auto db = persistence::open_app_database(root / "app.db");
    // EXPECT is used because ASSERT returns from the enclosing function, which a constructor does
    // not allow; the `if` below then keeps a failed open from being dereferenced.
    EXPECT_TRUE(db.has_value());
    if (db) app.state.manage(*db);
    EXPECT_TRUE(setup_workspace_service(app.state).has_value());
  }

  ipc::InvokeReply call(const std::string& command, const std::string& args) {
    return test_support::dispatch_call(dispatcher, command, args);
  }

  // The project registered for a new repository with a bare "origin".
  json::Object add_project(const std::string& name) {
    // The repository and its bare origin sit side by side under `root`, for example "app" and
    // "app.git", so each test has a remote to branch from without a network.
    const fs::path repo = test_repos::make_repo(root / name);
    test_repos::add_bare_origin(repo, root / (name + ".git"));
    auto added = call("add_repo", json::write(json::Object{{"path", repo.string()}}));
    EXPECT_TRUE(added.ok) << added.json;
    auto parsed = json::parse(added.json);
    // A reply that does not parse to an object becomes an empty one, so the test goes on to fail
    // on its own checks instead of dereferencing nothing.
    return parsed && parsed->as_object() ? *parsed->as_object() : json::Object{};
  }
};

// A missing key and a value that is not text both read as an empty string, so a comparison fails
// instead of crashing.
std::string text_of(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->as_string() ? *value->as_string() : std::string();
}

TEST(WorkspaceCommands, AddRepoThenListReposAnswerTheRecordJson) {
  WorkspaceApp w;
  const json::Object repo = w.add_project("app");
  const std::string id = text_of(repo, "id");
  const std::string path = text_of(repo, "path");
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // before it is compared.
  EXPECT_EQ(path, fs::canonical(w.root / "app").string());
  // Comparing the whole text fixes the key order too, and shows that unset ids are written as null
  // instead of being left out.
  const std::string record = R"({"id":")" + id + R"(","name":"app","path":")" + path +
                             R"(","folderId":null,"linkedRootId":null,"missing":false})";
  EXPECT_EQ(json::write(repo), record);

  auto listed = w.call("list_repos", "{}");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.json, "[" + record + "]");

  // A subfolder of the same repository answers the same project.
  fs::create_directories(w.root / "app" / "src");
  // This call sends `folderId` as null while add_project leaves it out; both have to be accepted.
  // The equal record, id included, shows that no second project was made.
  auto again = w.call("add_repo", json::write(json::Object{{"path", (w.root / "app" / "src").string()},
                                                           {"folderId", nullptr}}));
  EXPECT_EQ(again.json, record);
}

TEST(WorkspaceCommands, CreateWorktreeRefusesAnOptionLikeBaseBeforeGitRuns) {
  WorkspaceApp w;
  const std::string id = text_of(w.add_project("app"), "id");
  // The part after "origin/" starts with dashes, so it could be taken for a command line option if
  // it were passed on by itself. The whole ref is expected in the message.
  auto refused = w.call("create_worktree", json::write(json::Object{
                                               {"repoId", id}, {"name", "evil"}, {"baseRef", "origin/--upload-pack=x"}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"kind":"invalidName","message":"invalid name: origin/--upload-pack=x is not a valid ref"})");
  // The missing folder shows that the refusal came before anything was created on disk.
  EXPECT_FALSE(fs::exists(w.root / "app-worktrees" / "evil"));

  // The spaces around the name are trimmed. The slash stays in the branch "feature/login" but
  // becomes a dash in the folder "feature-login", so the folder is not nested.
  auto made = w.call("create_worktree", json::write(json::Object{{"repoId", id}, {"name", " feature/login "}}));
  ASSERT_TRUE(made.ok) << made.json;
  auto info = json::parse(made.json);
  ASSERT_TRUE(info && info->as_object());
  EXPECT_EQ(text_of(*info->as_object(), "path"), fs::canonical(w.root / "app-worktrees" / "feature-login").string());
  EXPECT_EQ(text_of(*info->as_object(), "branch"), "feature/login");
  // A null pointer here means the key is absent altogether, which differs from a key holding null.
  EXPECT_EQ(info->as_object()->find("destination"), nullptr) << "a local worktree has no destination";
}

TEST(WorkspaceCommands, TextWithNulIsRefusedBeforeItBecomesANameOrPath) {
  WorkspaceApp w;
  const json::Object repo = w.add_project("app");
  const std::string id = text_of(repo, "id");
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and be empty.
  const std::string nul("\0", 1);
  struct Row {
    std::string command;
    json::Object args;
    std::string key;
  };
  // Each row would still be plausible if cut at the NUL: "a" is a usable name, "main" a branch,
  // and the last path would become the project already added.
  const Row rows[] = {
      {"create_worktree", {{"repoId", id}, {"name", "a" + nul + "b"}}, "name"},
      {"create_worktree", {{"repoId", id}, {"name", "c"}, {"baseRef", "main" + nul + "x"}}, "baseRef"},
      {"add_repo", {{"path", text_of(repo, "path") + nul + "/elsewhere"}}, "path"},
  };
  for (const Row& row : rows) {
    auto reply = w.call(row.command, json::write(row.args));
    EXPECT_FALSE(reply.ok) << row.command;
    // The message has to name both the argument key and the command, so a refusal for some other
    // reason does not pass.
    EXPECT_NE(reply.json.find("invalid args `" + row.key + "` for command `" + row.command +
                              "`: text must not contain NUL characters"),
              std::string::npos)
        << reply.json;
  }
  EXPECT_FALSE(fs::exists(w.root / "app-worktrees")) << "no worktree was made from a cut name";
  // One project remains, the one from add_project, so the path with the NUL registered nothing.
  EXPECT_EQ(json::parse(w.call("list_repos", "{}").json)->as_array()->size(), 1u);
}

TEST(WorkspaceCommands, UnknownIdsAnswerTheirKindAndText) {
  WorkspaceApp w;
  // The id is a well-formed UUID, but this fresh app has no projects or folders, so the lookup is
  // what fails, not the parsing.
  const std::string id = "0b7d4c1e-6f55-4f4e-9a49-2c1f0e6d8a10";
  const std::string repo_args = R"({"repoId":")" + id + R"("})";
  const std::string not_found = R"({"kind":"repoNotFound","message":"repository not found: )" + id + R"("})";
  struct Row {
    std::string command;
    std::string args;
    std::string answer;
  };
  // Other arguments are left out or point nowhere, as with "/w/x" and "/w", so the rows also fix
  // which failure is reported: the unknown project or folder, not the path.
  const Row rows[] = {
      {"list_worktrees", repo_args, not_found},
      {"repo_refs", repo_args, not_found},
      {"remove_repo", repo_args, not_found},
      {"move_repo", repo_args, not_found},
      {"create_worktree", R"({"repoId":")" + id + R"(","name":"x"})", not_found},
      {"remove_worktree", R"({"repoId":")" + id + R"(","worktreePath":"/w/x","force":false})", not_found},
      {"rename_folder", R"({"folderId":")" + id + R"(","name":"n"})",
       R"({"kind":"folderNotFound","message":"folder not found: )" + id + R"("})"},
      {"add_repo", R"({"path":"/w","folderId":")" + id + R"("})",
       R"({"kind":"folderNotFound","message":"folder not found: )" + id + R"("})"},
      {"rescan_linked_folder", R"({"folderId":")" + id + R"("})",
       R"({"kind":"folderNotFound","message":"folder not found: )" + id + R"("})"},
      {"sidebar_icon_save", R"({"kind":"project","id":")" + id + R"(","data":null})", not_found},
  };
  for (const Row& row : rows) {
    auto reply = w.call(row.command, row.args);
    EXPECT_FALSE(reply.ok) << row.command;
    EXPECT_EQ(reply.json, row.answer) << row.command;
  }
}

TEST(WorkspaceCommands, FolderAndIconCommandsReadTheirArgumentsAndAnswerJson) {
  WorkspaceApp w;
  auto workspace = w.call("create_folder", R"({"name":"  Work  "})");
  ASSERT_TRUE(workspace.ok) << workspace.json;
  const std::string workspace_id = text_of(*json::parse(workspace.json)->as_object(), "id");
  // The explicit null `sourcePath` makes an ordinary folder, which the unlink check further down
  // depends on.
  auto group = w.call("create_folder", R"({"name":"Group","parentId":")" + workspace_id + R"(","sourcePath":null})");
  ASSERT_TRUE(group.ok) << group.json;
  const std::string group_id = text_of(*json::parse(group.json)->as_object(), "id");
  EXPECT_EQ(group.json, R"({"id":")" + group_id + R"(","name":"Group","parentId":")" + workspace_id +
                            R"(","collapsed":false,"sourcePath":null,"linkedRootId":null,"missing":false})");

  // A command without a result answers the JSON text "null", not an empty string.
  EXPECT_EQ(w.call("set_folder_collapsed", R"({"folderId":")" + group_id + R"(","collapsed":true})").json, "null");
  auto folders = json::parse(w.call("list_folders", "{}").json);
  ASSERT_TRUE(folders && folders->as_array());
  ASSERT_EQ(folders->as_array()->size(), 2u);
  // The group is the second entry, after the parent that was created before it.
  EXPECT_EQ((*folders->as_array())[1].as_object()->find("collapsed")->as_bool(), true);

  // Linking: the preview counts, the folder's kind of failure is linkedFolder.
  const fs::path tree = w.root / "tree";
  // Repositories count as projects and the plain folder "a" as a folder; the linked root itself is
  // not counted. That gives one folder and two projects, r1 and r3.
  test_repos::make_repo(tree / "a" / "r1");
  test_repos::make_repo(tree / "r3");
  EXPECT_EQ(w.call("preview_linked_folder", json::write(json::Object{{"path", tree.string()}})).json,
            R"({"folders":1,"projects":2,"truncated":false})");
  // The source is itself a repository, so linking is refused. The message carries the canonical
  // path, not the path as it was sent.
  auto inside = w.call("create_folder", json::write(json::Object{{"name", "r1"}, {"sourcePath", (tree / "r3").string()}}));
  EXPECT_EQ(inside.json, json::write(json::Object{
                             {"kind", "linkedFolder"},
                             {"message", fs::canonical(tree / "r3").string() +
                                             " is a git repository; add it as a project instead"}}));
  // The group exists but has no source on disk, so the answer is a linkedFolder failure and not
  // folderNotFound.
  EXPECT_EQ(w.call("unlink_folder", R"({"folderId":")" + group_id + R"("})").json,
            R"({"kind":"linkedFolder","message":"this folder is not linked to a folder on disk"})");

  EXPECT_EQ(w.call("sidebar_icons_get", R"({"kind":"host","ids":[]})").json, "{}");
  // Kinds are matched by case: "project" is accepted in the unknown id test above, while "Project"
  // is refused as an invalid argument.
  auto bad_kind = w.call("sidebar_icons_get", R"({"kind":"Project","ids":[]})");
  EXPECT_FALSE(bad_kind.ok);
  EXPECT_NE(bad_kind.json.find("invalid args `kind` for command `sidebar_icons_get`"), std::string::npos)
      << bad_kind.json;
}

TEST(WorkspaceCommands, NewWorktreesFollowTheWorktreesFolderSetting) {
  // "~" stands for the root handed to the settings store, so "~/wt" leads to "wt" under the test's
  // own folder and nothing is written to the real home.
  WorkspaceApp w(R"({"worktrees":{"directory":"~/wt"}})");
  const std::string id = text_of(w.add_project("app"), "id");
  // The base holds only spaces, which must count as no base at all and not as a ref with a blank
  // name.
  auto made = w.call("create_worktree", R"({"repoId":")" + id + R"(","name":"task","baseRef":"  "})");
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_TRUE(fs::is_directory(w.root / "wt" / "app" / "task"));
  auto info = json::parse(made.json);
  EXPECT_EQ(text_of(*info->as_object(), "baseRef"), "origin/main") << "a blank base is the default base";
}

TEST(WorkspaceCommands, SetupNeedsTheAppDatabase) {
  test_support::TestApp app;
  auto missing = setup_workspace_service(app.state);
  EXPECT_FALSE(missing.has_value());
  // A failed setup must leave no service behind, or commands would find one that has no database.
  EXPECT_EQ(app.state.try_get<WorkspaceService>(), nullptr);

  // Without a settings store new worktrees go beside their project.
  auto db = persistence::open_app_database(test_support::make_temp_dir("wsdb") / "app.db");
  ASSERT_TRUE(db.has_value());
  app.state.manage(*db);
  auto service = setup_workspace_service(app.state);
  ASSERT_TRUE(service.has_value());
  // Setup returns the same instance that it registered, so callers of either route share one
  // service.
  EXPECT_EQ(*service, app.state.try_get<WorkspaceService>());
  EXPECT_EQ((*service)->worktrees_folder(), std::nullopt);
}

// The keys the UI sends; a wrong one would make an argument read as absent.
TEST(WorkspaceCommands, ListedInCatalogueOrderWithTheUiArgumentKeys) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"list_repos", {}},
      {"add_repo", {"path", "folderId"}},
      {"create_project", {"parentPath", "name", "folderId"}},
      {"remove_repo", {"repoId"}},
      {"sidebar_icons_get", {"kind", "ids"}},
      {"sidebar_icon_save", {"kind", "id", "data"}},
      {"list_worktrees", {"repoId"}},
      {"create_worktree", {"repoId", "name", "baseRef"}},
      {"remove_worktree", {"repoId", "worktreePath", "force"}},
      {"repo_refs", {"repoId"}},
      {"list_folders", {}},
      {"create_folder", {"name", "parentId", "sourcePath"}},
      {"preview_linked_folder", {"path"}},
      {"rescan_linked_folder", {"folderId"}},
      {"unlink_folder", {"folderId"}},
      {"rename_folder", {"folderId", "name"}},
      {"move_folder", {"folderId", "parentId"}},
      {"delete_folder", {"folderId"}},
      {"set_folder_collapsed", {"folderId", "collapsed"}},
      {"move_repo", {"repoId", "folderId"}},
  };
  // The commands are found by the position of "list_repos" and then compared one after another, so
  // an entry inserted between them, or a changed order, fails the test.
  auto list = command_list();
  std::size_t at = 0;
  while (at < list.size() && list[at]->name != "list_repos") ++at;
  // This also covers a missing "list_repos": `at` then equals the list size, the sum exceeds it,
  // and the loop below never indexes past the end.
  ASSERT_LE(at + expected.size(), list.size());
  for (const auto& [name, keys] : expected) {
    const ipc::CommandEntry& entry = *list[at++];
    EXPECT_EQ(entry.name, name);
    EXPECT_EQ(entry.run, ipc::RunMode::Blocking) << name;
    EXPECT_EQ(entry.failure, ipc::FailureForm::IpcError) << name;
    std::vector<std::string> got;
    // Arguments are declared in snake case and sent in camel case, so "repo_id" is compared as
    // "repoId".
    for (const auto& argument : entry.argument_list()) got.push_back(ipc::camel_case(argument.name));
    EXPECT_EQ(got, keys) << name;
  }
}

TEST(WorkspaceRecords, JsonForms) {
  // Records are written with camel case keys, here `repoId`, and an SSH project's key passes
  // through as ordinary text.
  EXPECT_EQ(json::to_json(WorktreeCreated{"tarn-ssh-project:1"}), R"({"repoId":"tarn-ssh-project:1"})");
  EXPECT_EQ(json::to_json(tarn_core::git::worktree_manager::RepoRefs{"origin/main", {"main", "origin/main"}}),
            R"({"defaultBase":"origin/main","refs":["main","origin/main"]})");
  // The folder is its own linked root: `id` and `linkedRootId` are both "f1". The missing parent
  // is written as null.
  Folder linked{"f1", "Code", std::nullopt, true, "/home/u/code", "f1", true};
  EXPECT_EQ(json::to_json(linked),
            R"({"id":"f1","name":"Code","parentId":null,"collapsed":true,"sourcePath":"/home/u/code","linkedRootId":"f1","missing":true})");
  EXPECT_EQ(json::to_json(RemoveWorktreeResult{"b", true, std::nullopt}),
            R"({"branch":"b","branchDeleted":true,"branchKeptReason":null})");

  // An SSH host's removal answer: optional members may be missing, branchDeleted may not.
  auto sparse = json::from_json<RemoveWorktreeResult>(R"({"branchDeleted":false,"branch":null})");
  // `branchKeptReason` is absent and `branch` is null, and both read as no value, so the two forms
  // are interchangeable for optional members.
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(*sparse, (RemoveWorktreeResult{std::nullopt, false, std::nullopt}));
  // Only `branch` is given. The absent boolean must be an error, because reading it as false would
  // claim that the branch was kept.
  auto lacking = json::from_value<RemoveWorktreeResult>(json::Value(json::Object{{"branch", "b"}}));
  ASSERT_FALSE(lacking.has_value());
  EXPECT_EQ(lacking.error().message, "missing field `branchDeleted`");
}

TEST(WorkspaceErrors, WrappedFailuresKeepTheirKindAndText) {
  // Each block builds a failure from another layer and converts it as a command reply would,
  // checking that the kind is mapped while the text stays the same.
  tarn_core::git::GitError git;
  git.kind = tarn_core::git::GitError::Kind::NotInstalled;
  const auto from_git = error::ipc_error_from_app_error(git);
  EXPECT_EQ(from_git.kind, error::IpcErrorKind::Git);
  EXPECT_EQ(from_git.message, git.message());

  persistence::AppDatabaseError db;
  db.kind = persistence::AppDatabaseError::Kind::Sqlite;
  const auto from_db = error::ipc_error_from_app_error(db);
  EXPECT_EQ(from_db.kind, error::IpcErrorKind::Storage);
  EXPECT_EQ(from_db.message, persistence::fmt_database_error(db));
  // The fixed prefix is checked as well, because the comparison above would also hold if both
  // texts were empty.
  EXPECT_TRUE(from_db.message.starts_with("app database error: ")) << from_db.message;

  // LinkedFolderError reaches the reply through its conversion to AppError, which carries the kind
  // and the finished message.
  const auto from_linked = error::ipc_error_from_app_error(LinkedFolderError{LinkedFolderError::Kind::Overlaps, "/c"});
  EXPECT_EQ(from_linked.kind, error::IpcErrorKind::LinkedFolder);
  EXPECT_EQ(from_linked.message, "/c overlaps a folder that is already linked");
}

}  // namespace
}  // namespace tarn::workspace
