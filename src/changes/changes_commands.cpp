/*
 * Gives the UI's git commands for one worktree their handlers and their catalogue entries. All
 * handlers but one hand on_worktree two forms of the same work: a lambda that calls the core
 * function on a local path, and an operation value for a worktree on a remote host. The exception,
 * read_drawn_diff, builds on read_file_diff and then works on the texts it got. The constants
 * after the handlers bind each handler to its command name, argument names and run mode. No state
 * lives here: the workspace service and the settings store come in as parameters.
 */
#include "changes/changes_commands.hpp"

#include "changes/worktree_routing.hpp"
#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/commit_history.hpp"
#include "core/changes/commit_message_draft.hpp"
#include "config/config_store.hpp"
#include "core/changes/drawn_diff.hpp"
#include "core/changes/file_diff.hpp"
#include "ipc/command.hpp"

namespace tarn::changes {
namespace {

namespace core = tarn_core::changes;
namespace op = remote_wire::operation;
namespace fs = std::filesystem;
using Service = ipc::State<workspace::WorkspaceService>;
using Path = const fs::path&;
using Strings = std::vector<std::string>;

// The handlers take the caller's arguments first and the shared services last; only the former are
// named in the entry's `args`, so a new argument has to be added in both places.
Result<std::vector<core::CommitFile>> list_commit_files(const std::string& worktree, const std::string& hash,
                                                        Service service) {
  // The lambda captures `hash` by reference, so it is good only until this call returns and must
  // not be stored for later.
  return on_worktree(*service, worktree, [&](Path p) { return core::list_commit_files(p, hash); },
                     op::CommitFiles{hash});
}
// `limit` is 32 bits without a sign: -1 and 4294967296 are turned away as argument errors before
// this handler runs.
Result<std::vector<core::CommitEntry>> list_commits(const std::string& worktree, std::uint32_t limit,
                                                    Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::list_commits(p, limit); }, op::History{limit});
}
Result<void> force_push_branch(const std::string& worktree, const std::string& upstream_commit, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::force_push_branch(p, upstream_commit); },
                     op::ForcePush{});
}
Result<void> pull_branch(const std::string& worktree, core::PullKind kind, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::pull_branch(p, kind); }, op::Pull{kind});
}
Result<void> fetch_remote(const std::string& worktree, Service service) {
  return on_worktree(*service, worktree, [](Path p) { return core::fetch_remote(p); }, op::Fetch{});
}
Result<void> push_branch(const std::string& worktree, Service service) {
  return on_worktree(*service, worktree, [](Path p) { return core::push_branch(p); }, op::Push{});
}
Result<core::BranchSync> get_branch_sync(const std::string& worktree, Service service) {
  return on_worktree(*service, worktree, [](Path p) { return core::read_branch_sync(p); }, op::Branch{});
}
Result<core::LastCommitMessage> get_last_commit_message(const std::string& worktree, Service service) {
  return on_worktree(*service, worktree, [](Path p) { return core::last_commit_message(p); }, op::LastMessage{});
}
// Two shared services are needed here: the workspace to reach the worktree, the settings store for
// the agent and the style. Neither appears in the command's `args`, which name the worktree alone.
Result<core::DraftedMessage> draft_commit_message(const std::string& worktree, Service service,
                                                  ipc::State<config::ConfigStore> store) {
  // The settings as they are when the draft starts; a later change does not reach it.
  const auto git = store->snapshot_config().git;
  // The style text is worked out before the choice between local and remote, so both kinds of
  // draft follow the same one, and a remote host is sent the text itself rather than the setting.
  const std::string style(core::style_text(git.commit_message_style, git.commit_message_instructions));
  return on_worktree(*service, worktree,
                     [&](Path p) { return core::draft_commit_message(p, git.commit_message_agent, style); },
                     op::DraftCommit{git.commit_message_agent, style});
}
Result<void> commit_changes(const std::string& worktree, const std::string& summary, const std::string& description,
                            bool amend, bool allow_pushed, Service service) {
  // Folds two flags into three modes. `allow_pushed` counts only together with `amend`: amend
  // false and allow_pushed true give None, true and false give Amend, true and true give
  // AmendPushed.
  const auto mode = !amend ? core::AmendMode::None : allow_pushed ? core::AmendMode::AmendPushed : core::AmendMode::Amend;
  // The operation carries the two flags as they came, not `mode`, so a change to the folding above
  // does not by itself reach remote worktrees.
  return on_worktree(*service, worktree, [&](Path p) { return core::commit_changes(p, summary, description, mode); },
                     op::Commit{summary, description, amend, allow_pushed});
}
// A staged rename is two entries in git's index, the old path gone and the new one added, so the
// old path comes along; it is nullopt when the caller names none.
Result<void> unstage_change(const std::string& worktree, const std::string& relative_path,
                            const std::optional<std::string>& original_path, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::unstage_path(p, relative_path, original_path); },
                     op::Unstage{relative_path, original_path});
}
Result<void> discard_changes(const std::string& worktree, const Strings& relative_paths, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::discard_paths(p, relative_paths); },
                     op::Discard{relative_paths});
}
// The paths go on as they came; one that leaves the worktree, such as "../x", comes back from the
// call as an invalidPath error.
Result<void> stage_changes(const std::string& worktree, const Strings& relative_paths, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::stage_paths(p, relative_paths); },
                     op::Stage{relative_paths});
}
Result<void> stage_change(const std::string& worktree, const std::string& relative_path, Service service) {
  // For a remote worktree one path is sent as a list of one, so a single Stage operation serves
  // both stage commands: the inner braces build the list, the outer ones the operation.
  return on_worktree(*service, worktree, [&](Path p) { return core::stage_path(p, relative_path); },
                     op::Stage{{relative_path}});
}
Result<core::FileDiff> read_file_diff(const std::string& worktree, const std::string& relative_path,
                                      const std::optional<std::string>& original_path, const core::DiffSource& source,
                                      Service service) {
  return on_worktree(*service, worktree,
                     [&](Path p) { return core::read_file_diff(p, relative_path, original_path, source); },
                     op::Diff{relative_path, original_path, source});
}
// The texts come as read_file_diff reads them, here or from the host; the
// diff runs here, so a remote worktree's host needs nothing new.
Result<core::DrawnDiff> read_drawn_diff(const std::string& worktree, const std::string& relative_path,
                                        const std::optional<std::string>& original_path,
                                        const core::DiffSource& source, Service service) {
  auto texts = read_file_diff(worktree, relative_path, original_path, source, service);
  // A failed read passes on with its own error, so the UI sees the same refusal from either diff
  // command.
  if (!texts) return std::unexpected(std::move(texts.error()));
  return core::drawn_diff(*texts);
}

}  // namespace

// The header's `extern const` declaration must be seen first: a const at namespace scope is
// otherwise private to its source file, and other files could not link to it. constinit makes the
// compiler insist on constant initialisation, so static initialisers elsewhere can read the entry
// whatever order they run in.
constinit const ipc::CommandEntry kListCommitFilesCommand = ipc::command<&list_commit_files>(
    {.name = "list_commit_files", .args = {"worktree_path", "hash"}, .run = ipc::RunMode::Blocking,
     .doc = "The files one commit touched, against its first parent."});
constinit const ipc::CommandEntry kListCommitsCommand = ipc::command<&list_commits>(
    {.name = "list_commits", .args = {"worktree_path", "limit"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kForcePushBranchCommand = ipc::command<&force_push_branch>(
    {.name = "force_push_branch", .args = {"worktree_path", "upstream_commit"}, .run = ipc::RunMode::Blocking,
     .doc = "Replaces the remote's copy of the branch, guarded by a lease. Only for a branch whose history\n"
            "was rewritten here. The interface confirms first."});
constinit const ipc::CommandEntry kPullBranchCommand = ipc::command<&pull_branch>(
    {.name = "pull_branch", .args = {"worktree_path", "kind"}, .run = ipc::RunMode::Blocking,
     .doc = "Brings the upstream's commits into the branch: a fast-forward, or a rebase that is undone on conflict."});
constinit const ipc::CommandEntry kFetchRemoteCommand = ipc::command<&fetch_remote>(
    {.name = "fetch_remote", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking,
     .doc = "Reads the remote's refs only, so that the count of commits behind is current. The screen asks\n"
            "for it about once a minute."});
constinit const ipc::CommandEntry kPushBranchCommand = ipc::command<&push_branch>(
    {.name = "push_branch", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking,
     .doc = "Pushes the worktree's branch, publishing it first when it has no upstream. Never forces."});
constinit const ipc::CommandEntry kGetBranchSyncCommand = ipc::command<&get_branch_sync>(
    {.name = "get_branch_sync", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kGetLastCommitMessageCommand = ipc::command<&get_last_commit_message>(
    {.name = "get_last_commit_message", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kDraftCommitMessageCommand = ipc::command<&draft_commit_message>(
    {.name = "draft_commit_message",
     .args = {"worktree_path"},
     .run = ipc::RunMode::Blocking,
     .doc = "A commit message written by the user's agent CLI from what is staged."});
// `args` follows the handler's parameter order. `summary` and `description` are both strings and
// the two flags are both booleans, so the types would not show a swapped pair.
constinit const ipc::CommandEntry kCommitChangesCommand = ipc::command<&commit_changes>(
    {.name = "commit_changes",
     .args = {"worktree_path", "summary", "description", "amend", "allow_pushed"},
     .run = ipc::RunMode::Blocking,
     .doc = "Commits what is staged with the message the user wrote, or amends the last commit.\n"
            "Amending a commit that is already on the remote needs `allow_pushed`: the user's yes."});
constinit const ipc::CommandEntry kUnstageChangeCommand = ipc::command<&unstage_change>(
    {.name = "unstage_change", .args = {"worktree_path", "relative_path", "original_path"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kDiscardChangesCommand = ipc::command<&discard_changes>(
    {.name = "discard_changes", .args = {"worktree_path", "relative_paths"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kStageChangesCommand = ipc::command<&stage_changes>(
    {.name = "stage_changes", .args = {"worktree_path", "relative_paths"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kStageChangeCommand = ipc::command<&stage_change>(
    {.name = "stage_change", .args = {"worktree_path", "relative_path"}, .run = ipc::RunMode::Blocking});
// A call may leave `original_path` out or send null for it, with the same result, since the
// handler takes it as an optional.
constinit const ipc::CommandEntry kReadFileDiffCommand = ipc::command<&read_file_diff>(
    {.name = "read_file_diff",
     .args = {"worktree_path", "relative_path", "original_path", "source"},
     .run = ipc::RunMode::Blocking,
     .doc = "The two sides of one file's diff for a source: HEAD, the index, a commit or the base branch.\n"
            "`original_path` is the old path of a renamed file."});
// Takes the same arguments as read_file_diff, so a caller can go from whole texts to drawn pieces
// by changing the command name alone.
constinit const ipc::CommandEntry kReadDrawnDiffCommand = ipc::command<&read_drawn_diff>(
    {.name = "read_drawn_diff",
     .args = {"worktree_path", "relative_path", "original_path", "source"},
     .run = ipc::RunMode::Blocking,
     .doc = "What the diff view draws of read_file_diff's two sides: the changed lines with three unchanged\n"
            "lines around each, and the longer unchanged stretches between as counts of lines."});

}  // namespace tarn::changes
