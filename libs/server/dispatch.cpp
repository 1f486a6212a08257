/*
 * Runs one worktree operation and turns its result into an Outcome. run_operation first proves the
 * checkout record, then std::visit picks the Runner overload for the operation's type. The file
 * handlers check their paths, call the core function and pass its std::expected to an of_ helper,
 * which makes JSON of a value and an RpcFailure of an error. A Runner is built for a single call
 * and holds references, so it carries nothing from one request to the next.
 */
#include "server/dispatch.hpp"

#include <set>

#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/commit_history.hpp"
#include "core/changes/commit_message_draft.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/turn_changes.hpp"
#include "core/files/directory_listing.hpp"
#include "core/files/file_content.hpp"
#include "core/files/file_image.hpp"
#include "core/files/file_operations.hpp"
#include "core/files/file_search.hpp"
#include "core/json_record.hpp"
#include "core/pull_request/github_remote.hpp"
#include "core/pull_request/pull_request_actions.hpp"
#include "core/pull_request/pull_request_create.hpp"
#include "core/pull_request/pull_request_draft.hpp"
#include "remote_wire/answers.hpp"
#include "remote_wire/turn_records.hpp"
#include "server/branch_pull_request.hpp"
#include "server/branch_push.hpp"
#include "server/checkout_inspect.hpp"
#include "server/dispatch_checks.hpp"
#include "server/host_services.hpp"
#include "server/operation_failure.hpp"
#include "server/pull_request_operations.hpp"
#include "server/worktree_operations.hpp"

namespace tarn_server::dispatch {
namespace fs = std::filesystem;
namespace op = remote_wire::operation;
namespace changes = tarn_core::changes;
namespace files = tarn_core::files;
namespace pr = tarn_core::pull_request;
using remote_wire::OkValue;
using remote_wire::Outcome;
using tarn_core::json::Value;

namespace {

template <typename T>
Outcome ok(const T& record) {
  return OkValue{tarn_core::json::to_value(record)};
}
// Success without data: the OkValue is left at its default.
Outcome ok_null() { return OkValue{}; }
Outcome ok_text(std::string text) { return OkValue{Value(std::move(text))}; }

// `convert` runs on failure alone and turns the error into an answer. A void result has no value
// to make JSON of, so the compile-time branch keeps `*result` out of that case.
template <typename T, typename E, typename Convert>
Outcome answer(const std::expected<T, E>& result, Convert convert) {
  if (!result) return convert(result.error());
  if constexpr (std::is_void_v<T>) {
    return ok_null();
  } else {
    return ok(*result);
  }
}

// These helpers differ just in the converter, so pick the one that fits the error type of the core
// function: of_git for a snapshot, of_file for a directory listing.
Outcome of_change(const auto& result) { return answer(result, [](const auto& e) { return change_failure(e); }); }
Outcome of_file(const auto& result) { return answer(result, [](const auto& e) { return file_failure(e); }); }
Outcome of_git(const auto& result) { return answer(result, [](const auto& e) { return git_failure(e); }); }
Outcome of_gh(const auto& result) { return answer(result, [](const auto& e) { return gh_failure(e); }); }
Outcome of_pr(const auto& result) { return answer(result, [](const auto& e) { return pull_request_failure(e); }); }

// Checks each path in order; the first refusal is the answer.
std::optional<Outcome> refuse_paths(std::initializer_list<const std::string*> paths) {
  // None means that the caller may go on; a set value is the finished answer to return. The check
  // reads the text of the path and does not look at the disk.
  for (const std::string* path : paths) {
    if (auto checked = check_relative_path(*path); !checked) return file_failure(checked.error());
  }
  return std::nullopt;
}
// Stricter than refuse_paths, as it also looks for links on disk. It serves the handlers that
// list, read, write or search by path; those that pass paths to the staging, diff and discard
// functions use refuse_paths.
std::optional<Outcome> refuse_unresolved(const fs::path& worktree, const std::string& path) {
  if (auto checked = resolve_worktree_path(worktree, path); !checked) return file_failure(checked.error());
  return std::nullopt;
}

// One overload for each operation type. std::visit needs a match for every alternative of the
// variant, so an operation added without a handler does not compile. The references must stay
// valid until the visit returns.
struct Runner {
  const remote_wire::RemoteCheckout& checkout;
  const fs::path& worktree;
  HostServices& host;

  Outcome operator()(const op::Land& o) {
    // land_worker gets the record as well as the proven path. Its error is an answer already and
    // goes out unconverted.
    auto merged = land_worker(o.from, checkout, worktree);
    if (!merged) return merged.error();
    return ok_text(std::move(*merged));
  }
  Outcome operator()(const op::BeginTurn&) { return of_git(changes::worktree_snapshot(worktree, {})); }
  // The start of the turn comes with the request, so nothing has to be remembered here between the
  // two turn operations.
  Outcome operator()(const op::EndTurn& o) { return of_git(changes::end_turn_changes(worktree, o.begin, o.window)); }
  Outcome operator()(const op::CreateWorktree& o) {
    auto made = create_worktree(worktree, o.path, o.branch);
    if (!made) return checkout_failure(made.error());
    return OkValue{checkout::checkout_json(*made)};
  }
  Outcome operator()(const op::Directory& o) {
    // An empty path passes this check, since it adds nothing to the worktree path.
    if (auto refusal = refuse_unresolved(worktree, o.path)) return *refusal;
    return of_file(files::list_directory(worktree, o.path));
  }
  Outcome operator()(const op::Read& o) {
    if (auto refusal = refuse_unresolved(worktree, o.path)) return *refusal;
    return of_file(files::read_text_file(worktree, o.path));
  }
  Outcome operator()(const op::Image& o) {
    if (auto refusal = refuse_unresolved(worktree, o.path)) return *refusal;
    return of_file(files::read_image_file(worktree, o.path));
  }
  Outcome operator()(const op::Write& o) {
    if (auto refusal = refuse_unresolved(worktree, o.path)) return *refusal;
    return of_file(files::write_text_file(worktree, o.path, o.content, o.expected_hash));
  }
  Outcome operator()(const op::Search& o) {
    if (auto refusal = refuse_unresolved(worktree, o.directory)) return *refusal;
    return of_file(files::search_files(worktree, o.directory, o.query, o.include_ignored, o.include_hidden));
  }
  Outcome operator()(const op::Create& o) {
    // The folder is checked on disk and the name by its form, so a name such as ".." or ".git" is
    // refused before anything is created.
    if (auto refusal = refuse_unresolved(worktree, o.directory)) return *refusal;
    if (auto refusal = refuse_paths({&o.name})) return *refusal;
    auto made = files::create_entry_in_worktree(worktree, o.directory, o.name, o.folder);
    if (!made) return file_failure(made.error());
    return ok_text(std::move(*made));
  }
  Outcome operator()(const op::Rename& o) {
    // Both the present path and the new name must pass before anything is renamed. On success the
    // answer is the text that the rename returns.
    if (auto refusal = refuse_unresolved(worktree, o.path)) return *refusal;
    if (auto refusal = refuse_paths({&o.name})) return *refusal;
    auto renamed = files::rename_file_in_worktree(worktree, o.path, o.name);
    if (!renamed) return file_failure(renamed.error());
    return ok_text(std::move(*renamed));
  }
  Outcome operator()(const op::Delete& o) {
    if (auto refusal = refuse_unresolved(worktree, o.path)) return *refusal;
    return of_file(files::delete_file_in_worktree(worktree, o.path));
  }
  Outcome operator()(const op::Diff& o) {
    if (o.original_path) {
      // `&*` takes the address of the string inside the optional, so it may be used only after the
      // test above.
      if (auto refusal = refuse_paths({&*o.original_path})) return *refusal;
    }
    if (auto refusal = refuse_paths({&o.path})) return *refusal;
    return of_change(changes::read_file_diff(worktree, o.path, o.original_path, o.source));
  }
  Outcome operator()(const op::Stage& o) {
    // The whole list is checked before the first path is staged, so one bad path leaves the index
    // as it was.
    for (const std::string& path : o.paths) {
      if (auto refusal = refuse_paths({&path})) return *refusal;
    }
    // Nothing to stage is a success, and stage_paths is not called with an empty list.
    if (o.paths.empty()) return ok_null();
    return of_change(changes::stage_paths(worktree, o.paths));
  }
  Outcome operator()(const op::Unstage& o) {
    if (o.original_path) {
      if (auto refusal = refuse_paths({&*o.original_path})) return *refusal;
    }
    if (auto refusal = refuse_paths({&o.path})) return *refusal;
    return of_change(changes::unstage_path(worktree, o.path, o.original_path));
  }
  Outcome operator()(const op::Commit& o) {
    // allow_pushed counts only together with amend: amend false and allow_pushed true still give
    // None, while amend true and allow_pushed false give Amend.
    const auto mode = !o.amend ? changes::AmendMode::None : o.allow_pushed ? changes::AmendMode::AmendPushed
                                                                          : changes::AmendMode::Amend;
    return of_change(changes::commit_changes(worktree, o.summary, o.description, mode));
  }
  Outcome operator()(const op::LastMessage&) {
    // The error is converted by hand, because the two fields of the message are put into a JSON
    // object here instead of going through of_change.
    auto message = changes::last_commit_message(worktree);
    if (!message) return change_failure(message.error());
    tarn_core::json::Object object;
    object.append("summary", Value(message->summary));
    object.append("description", Value(message->description));
    return OkValue{Value(std::move(object))};
  }
  Outcome operator()(const op::Branch&) { return of_change(changes::read_branch_sync(worktree)); }
  // Push and ForcePush share push_branch and the `pushed` helper; the flag is true for the forced
  // one.
  Outcome operator()(const op::Push&) { return pushed(push_branch(worktree, false)); }
  Outcome operator()(const op::History& o) { return of_change(changes::list_commits(worktree, o.limit)); }
  Outcome operator()(const op::CommitFiles& o) { return of_change(changes::list_commit_files(worktree, o.hash)); }
  Outcome operator()(const op::Fetch&) { return of_change(changes::fetch_remote(worktree)); }
  Outcome operator()(const op::Pull& o) {
    // The check comes first because a pull changes the worktree. A refusal is an RpcFailure
    // already and is returned as it is.
    if (auto allowed = check_pull_allowed(worktree); !allowed) return allowed.error();
    return of_change(changes::pull_branch(worktree, o.kind));
  }
  Outcome operator()(const op::ForcePush&) { return pushed(push_branch(worktree, true)); }
  Outcome operator()(const op::Status&) {
    auto listed = changes::list_changes(worktree);
    if (!listed) return git_failure(listed.error());
    // Failing to list the changes fails the request, but a missing HEAD does not: before the first
    // commit there is none, and the status goes out without a commit.
    auto head = tarn_core::git::output_text(worktree, {"rev-parse", "-q", "--verify", "HEAD"});
    std::optional<std::string> commit;
    if (head && !head->empty()) commit = std::move(*head);
    return ok(remote_wire::WorktreeStatus{std::move(*listed), std::move(commit)});
  }
  Outcome operator()(const op::Pr&) {
    auto found = lookup_pull_request(worktree);
    if (!found) return lookup_failure(found.error());
    // Two layers: the outer one tells whether the lookup worked, the inner one whether there is a
    // pull request. None found is a success with null, and `**found` below unwraps both.
    if (!*found) return ok_null();
    return ok(**found);
  }
  Outcome operator()(const op::PrForm&) { return of_pr(pr::pull_request_create::pull_request_form(worktree)); }
  // create_pr and the other handlers called this way build their own answer, so no of_ helper is
  // needed.
  Outcome operator()(const op::CreatePr& o) { return create_pr(worktree, o); }
  Outcome operator()(const op::MergeMethods&) { return of_gh(pr::allowed_merge_methods(worktree)); }
  Outcome operator()(const op::PrAction& o) { return pr_action(worktree, o); }
  Outcome operator()(const op::PrFiles& o) { return pr_files(worktree, o); }
  Outcome operator()(const op::PrDiscussion& o) { return pr_discussion(worktree, o); }
  Outcome operator()(const op::PrComment& o) { return pr_comment(worktree, o); }
  Outcome operator()(const op::Reply& o) { return reply(worktree, o); }
  Outcome operator()(const op::Resolve& o) { return resolve(worktree, o); }
  Outcome operator()(const op::CheckLog& o) { return check_log(worktree, o); }
  Outcome operator()(const op::Discard& o) {
    // All paths must pass before the first change is thrown away, so a refusal comes with nothing
    // discarded.
    for (const std::string& path : o.paths) {
      if (auto refusal = refuse_paths({&path})) return *refusal;
    }
    return of_change(changes::discard_paths(worktree, o.paths));
  }
  Outcome operator()(const op::DraftCommit& o) {
    auto drafted = changes::draft_commit_message(worktree, o.agent, o.style);
    if (!drafted) return draft_failure(drafted.error());
    return ok(*drafted);
  }
  Outcome operator()(const op::DraftPr& o) {
    return of_pr(pr::pull_request_draft::draft_pull_request(worktree, o.agent, o.style, o.base));
  }
  Outcome operator()(const op::CreateGithubRemote& o) {
    return of_gh(pr::github_remote::create_github_remote(worktree, o.request));
  }
  // The account does not depend on the worktree, yet the checkout is still proven first, as for
  // the other operations.
  Outcome operator()(const op::GithubAccount&) { return of_gh(pr::github_remote::github_account()); }
  Outcome operator()(const op::RemoveWorktree& o) {
    auto removed = remove_worktree(worktree, o.force, o.merged_head);
    if (!removed) return removed.error();
    // The result is a value for the answer already, so it is moved in without a conversion.
    return OkValue{std::move(*removed)};
  }
  Outcome operator()(const op::Ports&) {
    auto ports = host.worktree_ports(worktree);
    // The port lookup fails with a plain text, so the failure kind is chosen here.
    if (!ports) return remote_wire::RpcFailure{remote_wire::RpcFailureKind::Internal, std::move(ports.error())};
    tarn_core::json::Array list;
    // JSON integers are held as signed 64-bit numbers; the largest port, 65535, fits.
    for (std::uint16_t port : *ports) list.push_back(Value(static_cast<std::int64_t>(port)));
    return OkValue{Value(std::move(list))};
  }

  // Both push operations return no value, so success becomes null and a failure goes through
  // unchanged.
  static Outcome pushed(std::expected<void, remote_wire::RpcFailure> result) {
    if (!result) return result.error();
    return ok_null();
  }
};

}  // namespace

Outcome run_operation(const remote_wire::RemoteCheckout& checkout, const remote_wire::Operation& operation,
                      HostServices& host) {
  // Done for each request, before its handler runs, since the folder may have been moved or
  // replaced since the desktop recorded it. The handlers work in the path returned here.
  auto worktree = verify_checkout(checkout);
  if (!worktree) return checkout_failure(worktree.error());
  // The cast gives std::visit the plain variant that Operation derives from. `worktree` lives in
  // this function, so the Runner must not outlive it.
  return std::visit(Runner{checkout, *worktree, host}, static_cast<const remote_wire::Operation::variant&>(operation));
}

}  // namespace tarn_server::dispatch
