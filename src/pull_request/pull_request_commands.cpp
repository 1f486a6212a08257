/*
 * Serves the pull-request commands by pairing a local core call with a wire operation:
 * `on_worktree` resolves the path, then runs the one in the local folder or sends the other to the
 * SSH host. Both halves must carry the same request, or a remote worktree behaves unlike a local
 * one. The merged clean-up and the account query resolve the target themselves, the first because
 * it goes on to a removal, the second because it may have no worktree. Core failures become the
 * command layer's `AppError` on the way out. The handlers stay private to this unit; the entries
 * at the end bind them to command names and argument names.
 */
#include "pull_request/pull_request_commands.hpp"

#include "config/config_store.hpp"
#include "core/changes/commit_message_draft.hpp"
#include "core/pull_request/github_remote.hpp"
#include "core/pull_request/pull_request_actions.hpp"
#include "core/pull_request/pull_request_create.hpp"
#include "core/pull_request/pull_request_discussion.hpp"
#include "core/pull_request/pull_request_draft.hpp"
#include "core/pull_request/pull_request_files.hpp"
#include "core/pull_request/pull_request_logs.hpp"
#include "core/pull_request/pull_request_lookup.hpp"
#include "ipc/command.hpp"
#include "pull_request/pull_request_routing.hpp"
#include "remote/checkout_removal.hpp"
#include "workspace/worktree_commands.hpp"

namespace tarn::pull_request {
namespace {

namespace core = tarn_core::pull_request;
namespace op = remote_wire::operation;
namespace discussion = tarn_core::pull_request::pull_request_discussion;
using Service = ipc::State<workspace::WorkspaceService>;
using Path = const std::filesystem::path&;

// A branch without a pull request is a success with an empty optional, which the caller receives
// as `null`; an error means that the lookup itself failed.
Result<std::optional<core::PullRequest>> get_pull_request(const std::string& worktree, Service service) {
  return on_worktree(*service, worktree, [](Path p) { return core::lookup_pull_request(p); }, op::Pr{});
}

// Looks up, checks and then removes, in that order, so nothing is touched before GitHub has
// reported the merge. `repo_id` serves the local removal alone; for an SSH worktree the resolved
// target says which checkout is meant.
Result<workspace::RemoveWorktreeResult> clean_up_merged_worktree(const std::string& repo_id,
                                                                 const std::string& worktree, Service service) {
  // Resolved here rather than through `on_worktree`, because the same target decides further down
  // between the local and the SSH removal.
  auto target = changes::resolve_command_worktree(*service, worktree);
  if (!target) return std::unexpected(target.error());
  // `app_error_of` is an overload set and cannot be passed by its bare name; the generic lambda
  // lets the error's type pick the overload.
  auto found = changes::on_target(*target, [](Path p) { return core::lookup_pull_request(p); }, op::Pr{},
                                  [](auto&& e) { return app_error_of(std::forward<decltype(e)>(e)); });
  if (!found) return std::unexpected(found.error());
  // The branch must still point at the merged head for it to go outright.
  const auto& pr = *found;
  // `pr` is itself an optional, so a branch with no pull request is refused just like an open one.
  // A merged record without a head commit is refused too: the removal would have nothing to
  // compare the branch with.
  if (!pr || pr->state != core::PullRequestState::Merged || pr->head_sha.empty()) {
    return std::unexpected(error::AppError::ChangeRefused{"the pull request is not merged"});
  }
  const auto* ssh = std::get_if<changes::SshWorktree>(&*target);
  // `false` keeps this a safe removal, which uncommitted changes stop with `worktreeHasChanges`.
  // The merged head goes along as the commit the branch must still point at to be deleted.
  if (!ssh) return workspace::workspace_commands::remove_local_worktree(*service, repo_id, worktree, false, pr->head_sha);
  // The operation carries the same two values as the local removal above; change them together, or
  // the outcome depends on where the worktree lives.
  auto removed =
      workspace::worktree_target::send_operation<workspace::RemoveWorktreeResult>(*ssh, op::RemoveWorktree{false, pr->head_sha});
  // A failed removal returns before the registry is touched, so the saved checkout is not dropped
  // while the host may still have the worktree.
  if (!removed) return removed;
  // The host has removed it; the saved checkout goes unless a terminal still works there.
  if (auto forgotten = remote::registry::forget_checkout(*service->remote(), ssh->checkout.id); !forgotten) {
    // The worktree on the host is already gone at this point. The registry's failure takes the
    // place of the removal's result, so an error from this command does not prove that the
    // worktree still exists.
    return std::unexpected(error::AppError::BackgroundTask{forgotten.error()});
  }
  return removed;
}

Result<core::CheckLog> get_check_log(const std::string& worktree, const std::string& details_url, bool failed_only,
                                     Service service) {
  // Capturing by reference is enough here and in the handlers below: the result comes back by
  // value, so the local call has finished before the parameters go out of scope.
  return on_worktree(*service, worktree, [&](Path p) { return core::check_log(p, details_url, failed_only); },
                     op::CheckLog{details_url, failed_only});
}

// `head` goes along with the page number so that a page can be refused once the pull request has
// moved on. That refusal is a `changeRefused` asking for a reload, not an empty page.
Result<core::PullRequestFilePage> get_pull_request_files(const std::string& worktree, std::uint32_t number,
                                                         const std::string& head, std::uint32_t page,
                                                         Service service) {
  return on_worktree(*service, worktree, [&](Path p) {
    return core::pull_request_files::pull_request_file_page(p, number, head, page);
  }, op::PrFiles{number, head, page});
}

Result<core::Discussion> get_pull_request_discussion(const std::string& worktree, std::uint32_t number,
                                                     Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return discussion::load_discussion(p, number); },
                     op::PrDiscussion{number});
}

Result<void> comment_on_pull_request(const std::string& worktree, std::uint32_t number, const std::string& body,
                                     Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return discussion::add_comment(p, number, body); },
                     op::PrComment{number, body});
}

Result<void> reply_to_review_thread(const std::string& worktree, const std::string& thread_id,
                                    const std::string& body, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return discussion::reply_to_thread(p, thread_id, body); },
                     op::Reply{thread_id, body});
}

// `resolved` is the state wanted, not a toggle: true resolves the thread and false opens it again,
// so sending the same call twice asks for the same state.
Result<void> resolve_review_thread(const std::string& worktree, const std::string& thread_id, bool resolved,
                                   Service service) {
  return on_worktree(*service, worktree,
                     [&](Path p) { return discussion::set_thread_resolved(p, thread_id, resolved); },
                     op::Resolve{thread_id, resolved});
}

Result<std::vector<core::MergeMethod>> get_merge_methods(const std::string& worktree, Service service) {
  return on_worktree(*service, worktree, [](Path p) { return core::allowed_merge_methods(p); }, op::MergeMethods{});
}

Result<void> run_pull_request_action(const std::string& worktree, std::uint32_t number,
                                     const core::PullRequestAction& action,
                                     const std::optional<std::string>& expected_head, Service service) {
  // Only a merge is bound to the head the screen showed.
  const bool merge = std::holds_alternative<core::pr_action::Merge>(action);
  return on_worktree(*service, worktree, [&](Path p) {
    // A local close or reopen drops the head even when the caller sent one, so a commit pushed
    // meanwhile does not stop it. For a merge the head reaches gh as `--match-head-commit`, which
    // makes GitHub refuse if the branch has moved.
    return core::run_action(p, number, action, merge ? expected_head : std::nullopt);
  }, op::PrAction{number, action, expected_head});
}

// Without a worktree the answer is the account of gh on this machine; with an SSH worktree it is
// the account on that host.
Result<core::GitHubAccount> get_github_account(const std::optional<std::string>& worktree, Service service) {
  if (worktree) {
    // A given path is resolved even if it turns out to be local, so an unknown one ends in
    // `worktreeNotFound` instead of being answered with this machine's account.
    auto target = changes::resolve_command_worktree(*service, *worktree);
    if (!target) return std::unexpected(target.error());
    // A host answers with the account gh has there.
    if (const auto* ssh = std::get_if<changes::SshWorktree>(&*target)) {
      return workspace::worktree_target::send_operation<core::GitHubAccount>(*ssh, op::GithubAccount{});
    }
  }
  // Reached without a worktree or with a local one. Both share this machine's gh login, so no
  // folder is passed.
  auto account = core::github_remote::github_account();
  // The core result has an error type of its own, so failure and value are handed over separately
  // instead of returning `account` as it is.
  if (!account) return std::unexpected(app_error_of(std::move(account.error())));
  return std::move(*account);
}

Result<void> create_github_remote(const std::string& worktree, const core::CreateRemoteRequest& request,
                                  Service service) {
  return on_worktree(*service, worktree,
                     [&](Path p) { return core::github_remote::create_github_remote(p, request); },
                     op::CreateGithubRemote{request});
}

Result<core::PullRequestForm> get_pull_request_form(const std::string& worktree, Service service) {
  return on_worktree(*service, worktree, [](Path p) { return core::pull_request_create::pull_request_form(p); },
                     op::PrForm{});
}

// The settings are turned into an agent and a style text before the worktree is resolved, so the
// local and the remote draft start from the same values.
Result<core::DraftedPullRequest> draft_pull_request_text(const std::string& worktree, const std::string& base,
                                                         Service service, ipc::State<config::ConfigStore> store) {
  // Read once, when the draft starts: a settings change meanwhile does not reach it.
  const config::GitConfig git = store->snapshot_config().git;
  // Agent and style come from the one copy in `git`, so they cannot stem from two different states
  // of the settings.
  const auto agent = git.commit_message_agent;
  const std::string style(tarn_core::changes::style_text(git.commit_message_style, git.commit_message_instructions));
  return on_worktree(*service, worktree, [&](Path p) {
    // Agent and style also travel inside the operation below, so a host is told what to use and
    // need not have these settings itself.
    return core::pull_request_draft::draft_pull_request(p, agent, style, base);
  }, op::DraftPr{base, agent, style});
}

Result<core::CreatedPullRequest> create_pull_request(const std::string& worktree,
                                                     const core::CreatePullRequestRequest& request, Service service) {
  return on_worktree(*service, worktree,
                     [&](Path p) { return core::pull_request_create::create_pull_request(p, request); },
                     op::CreatePr{request});
}

}  // namespace

// In these entries `.args` follows the order of the handler's parameters and leaves out the
// `ipc::State` ones, which are not the caller's to send. Callers write the names in camel case, so
// `worktree_path` arrives as `worktreePath`. `constinit` rules out start-up code, so the entries
// can be used whatever order other units initialise in. A namespace-level `const` is private to
// its unit unless declared `extern` first, so a new entry also needs its line in the header.
constinit const ipc::CommandEntry kGetPullRequestCommand = ipc::command<&get_pull_request>(
    {.name = "get_pull_request", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kCleanUpMergedWorktreeCommand = ipc::command<&clean_up_merged_worktree>(
    {.name = "clean_up_merged_worktree", .args = {"repo_id", "worktree_path"}, .run = ipc::RunMode::Blocking,
     .doc = "Removes the worktree of a branch whose pull request is merged, and the branch with it.\n"
            "GitHub is asked here, not trusted from the screen: the pull request must be merged, and the\n"
            "branch is deleted only if it still points at the commit that was merged. Uncommitted changes\n"
            "stop it, as in any safe removal."});
constinit const ipc::CommandEntry kGetCheckLogCommand = ipc::command<&get_check_log>(
    {.name = "get_check_log", .args = {"worktree_path", "details_url", "failed_only"}, .run = ipc::RunMode::Blocking,
     .doc = "The log of the GitHub Actions job a check points at. Only its end is returned."});
constinit const ipc::CommandEntry kGetPullRequestFilesCommand = ipc::command<&get_pull_request_files>(
    {.name = "get_pull_request_files",
     .args = {"worktree_path", "number", "head", "page"},
     .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kGetPullRequestDiscussionCommand = ipc::command<&get_pull_request_discussion>(
    {.name = "get_pull_request_discussion", .args = {"worktree_path", "number"}, .run = ipc::RunMode::Blocking});
// `raw_text_arg` repeats a name from `.args`, here and in the reply command below; rename the two
// together.
constinit const ipc::CommandEntry kCommentOnPullRequestCommand = ipc::command<&comment_on_pull_request>(
    {.name = "comment_on_pull_request",
     .args = {"worktree_path", "number", "body"},
     .run = ipc::RunMode::Blocking,
     .raw_text_arg = "body"});
constinit const ipc::CommandEntry kReplyToReviewThreadCommand = ipc::command<&reply_to_review_thread>(
    {.name = "reply_to_review_thread",
     .args = {"worktree_path", "thread_id", "body"},
     .run = ipc::RunMode::Blocking,
     .raw_text_arg = "body"});
constinit const ipc::CommandEntry kResolveReviewThreadCommand = ipc::command<&resolve_review_thread>(
    {.name = "resolve_review_thread", .args = {"worktree_path", "thread_id", "resolved"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kGetMergeMethodsCommand = ipc::command<&get_merge_methods>(
    {.name = "get_merge_methods", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking});
// `expected_head` may be left out of a call, as the handler takes it as an optional; `number` must
// fit an unsigned 32-bit integer or the call fails before the handler runs.
constinit const ipc::CommandEntry kRunPullRequestActionCommand = ipc::command<&run_pull_request_action>(
    {.name = "run_pull_request_action",
     .args = {"worktree_path", "number", "action", "expected_head"},
     .run = ipc::RunMode::Blocking});
// `worktree_path` may be null here, which asks for the account on this machine.
constinit const ipc::CommandEntry kGetGithubAccountCommand = ipc::command<&get_github_account>(
    {.name = "get_github_account", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kCreateGithubRemoteCommand = ipc::command<&create_github_remote>(
    {.name = "create_github_remote", .args = {"worktree_path", "request"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kGetPullRequestFormCommand = ipc::command<&get_pull_request_form>(
    {.name = "get_pull_request_form", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking});
// Two of the handler's four parameters are arguments; the workspace service and the settings store
// are states and so are not listed.
constinit const ipc::CommandEntry kDraftPullRequestTextCommand = ipc::command<&draft_pull_request_text>(
    {.name = "draft_pull_request_text", .args = {"worktree_path", "base"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kCreatePullRequestCommand = ipc::command<&create_pull_request>(
    {.name = "create_pull_request", .args = {"worktree_path", "request"}, .run = ipc::RunMode::Blocking});

}  // namespace tarn::pull_request
