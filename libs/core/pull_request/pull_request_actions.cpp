/*
 * Turns an action on a pull request into gh arguments and runs them, and reads which merge methods
 * a repository allows. Building arguments and parsing answers are kept apart from running gh, so
 * both can be checked without a process. A gh failure passes through gh_error_of, while an answer
 * that cannot be read becomes a Failed error here.
 */
#include "core/pull_request/pull_request_actions.hpp"

#include <type_traits>

namespace tarn_core::pull_request {
namespace {

struct RawMethods {
  bool merge_commit_allowed = false;
  bool squash_merge_allowed = false;
  bool rebase_merge_allowed = false;
};

}  // namespace
}  // namespace tarn_core::pull_request

// A specialization has to stand in a namespace that encloses the template, so pull_request is
// closed above and reopened below. It must also come before from_json<RawMethods> is used.
template <>
struct tarn_core::json::Mapping<tarn_core::pull_request::RawMethods> {
  using T = tarn_core::pull_request::RawMethods;
  static constexpr std::string_view name = "RawMethods";
  static constexpr auto fields = std::tuple{field("mergeCommitAllowed", &T::merge_commit_allowed),
                                            field("squashMergeAllowed", &T::squash_merge_allowed),
                                            field("rebaseMergeAllowed", &T::rebase_merge_allowed)};
};

namespace tarn_core::pull_request {

// The cast hands std::visit the variant that PullRequestAction derives from. The last else serves
// MarkDraft without naming it, so a new kind of action needs its own branch above, or it would be
// sent as "--undo".
std::vector<std::string> action_arguments(std::uint32_t number, const PullRequestAction& action) {
  const std::string n = std::to_string(number);
  return std::visit(
      [&](const auto& a) -> std::vector<std::string> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, pr_action::Merge>) {
          std::vector<std::string> args = {"pr", "merge", n,
                                           a.method == MergeMethod::Merge    ? "--merge"
                                           : a.method == MergeMethod::Squash ? "--squash"
                                                                             : "--rebase"};
          if (a.auto_) args.emplace_back("--auto");
          return args;
        } else if constexpr (std::is_same_v<A, pr_action::Close>) {
          return {"pr", "close", n};
        } else if constexpr (std::is_same_v<A, pr_action::Reopen>) {
          return {"pr", "reopen", n};
        } else if constexpr (std::is_same_v<A, pr_action::MarkReady>) {
          return {"pr", "ready", n};
        } else {
          return {"pr", "ready", n, "--undo"};
        }
      },
      static_cast<const PullRequestAction::variant&>(action));
}

std::expected<void, GhError> run_action(const std::filesystem::path& folder, std::uint32_t number,
                                        const PullRequestAction& action,
                                        const std::optional<std::string>& expected_head) {
  auto args = action_arguments(number, action);
  // Added whatever the action is, while gh knows this flag for "pr merge" only: callers pass a
  // head with Merge and nullopt otherwise.
  if (expected_head) args.push_back("--match-head-commit=" + *expected_head);
  auto out = gh::run_gh(args, folder, {}, kActionTimeLimit);
  if (!out) return std::unexpected(gh_error_of(out.error()));
  return {};
}

std::expected<std::vector<MergeMethod>, GhError> parse_merge_methods(std::string_view output) {
  auto raw = json::from_json<RawMethods>(output);
  if (!raw) return std::unexpected(GhError::failed("gh answered with something unreadable"));
  std::vector<MergeMethod> methods;
  // The order of these three lines is the order callers get. With all three false the list is
  // empty, which is still a success.
  if (raw->squash_merge_allowed) methods.push_back(MergeMethod::Squash);
  if (raw->merge_commit_allowed) methods.push_back(MergeMethod::Merge);
  if (raw->rebase_merge_allowed) methods.push_back(MergeMethod::Rebase);
  return methods;
}

std::expected<std::vector<MergeMethod>, GhError> allowed_merge_methods(const std::filesystem::path& folder) {
  // These names must match the keys in the RawMethods mapping, as gh answers with just the fields
  // asked for.
  const std::vector<std::string> args = {"repo", "view", "--json",
                                         "mergeCommitAllowed,squashMergeAllowed,rebaseMergeAllowed"};
  auto out = gh::run_gh(args, folder, {}, kMergeMethodsTimeLimit);
  if (!out) return std::unexpected(gh_error_of(out.error()));
  return parse_merge_methods(*out);
}

}  // namespace tarn_core::pull_request
