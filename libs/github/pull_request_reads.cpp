/*
 * Reads a pull request and its changed files from GitHub and shapes the answers into the records
 * callers receive. A read resolves the repository with the user token, builds a target from what
 * was resolved, and fetches through one request budget shared by its steps. Answers are checked
 * against what was asked before they are used, and the first error ends the read. For files, the
 * repository and the pull request are read before and after the page, and the page is returned
 * only when both readings agree. The functions of the second namespace send nothing and only build
 * bounded records.
 */
#include "github/pull_request_reads.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "github/catalog_github_api.hpp"
#include "github/display_text.hpp"
#include "github/installation_access.hpp"

namespace tarn_github {

namespace catalog_github {
namespace {

using catalog_github_pr::FileResponse;
using catalog_github_pr::Pull;

// The token and its kind travel together in the target, and the kind alone picks the client call.
// A kind other than Installation goes out as a user token.
template <typename T>
std::expected<T, CatalogGitHubError> get_as(const PullRequestTarget& target, RequestBudget& budget,
                                            std::string_view path) {
  if (target.kind == PullRequestTarget::TokenKind::Installation) {
    return catalog_github_api::get_json_as_installation<T>(target.client, budget, target.token, path);
  }
  return catalog_github_api::get_json_as_user<T>(target.client, budget, target.token, path);
}

// Pages count from 1. The lower bound keeps `page - 1` in read_files_page from wrapping to a huge
// offset.
bool page_in_range(std::uint32_t page) { return page >= 1 && page <= kMaxFilePages; }

}  // namespace

// Both commits must match, because a new head or a new base each changes the diff. The comparison
// is of exact text.
bool at_revision(const Pull& pull, const GitHubPrRevision& revision) {
  return pull.head.sha == revision.head_sha && pull.base.sha == revision.base_sha;
}

std::expected<PullRequestTarget, CatalogGitHubError> pull_request_target(PullRequestTarget::TokenKind kind,
                                                                         std::string token, GitHubRestClient client,
                                                                         std::string full_name,
                                                                         std::uint64_t repository_id,
                                                                         std::uint64_t number) {
  // The full name goes into request paths, so its form is checked before a target exists. The
  // check must also come before the moves below, which empty the strings.
  if (!valid_github_id(repository_id) || !valid_github_id(number) || !valid_full_name(full_name)) {
    return std::unexpected(CatalogGitHubError::repository_unavailable());
  }
  return PullRequestTarget{.kind = kind,
                           .token = std::move(token),
                           .client = std::move(client),
                           .full_name = std::move(full_name),
                           .repository_id = repository_id,
                           .number = number};
}

std::expected<Pull, CatalogGitHubError> read_pull_request(const PullRequestTarget& target, RequestBudget& budget) {
  auto pull = get_as<Pull>(target, budget, fmt::format("/repos/{}/pulls/{}", target.full_name, target.number));
  if (!pull) return std::unexpected(pull.error());
  // The repository has to match by id and by name, letter case included, so "O/r" does not pass
  // for "o/r". A merged pull request has the state "closed" at GitHub; "merged" as a state is
  // refused.
  const bool as_asked = valid_github_id(pull->id) && pull->number == target.number &&
                        pull->base.repo.id == target.repository_id && pull->base.repo.full_name == target.full_name &&
                        valid_sha(pull->head.sha) && valid_sha(pull->base.sha) &&
                        (pull->state == "open" || pull->state == "closed");
  if (!as_asked) return std::unexpected(CatalogGitHubError::repository_unavailable());
  // `*pull` names a value inside the expected, so without the move it would be copied.
  return std::move(*pull);
}

std::expected<std::vector<FileResponse>, CatalogGitHubError> read_files_page(const PullRequestTarget& target,
                                                                             RequestBudget& budget,
                                                                             std::uint32_t changed_files,
                                                                             std::uint32_t page) {
  if (!page_in_range(page)) return std::unexpected(CatalogGitHubError::message(texts::kFilePages));
  // Files on the pages before this one: 20 for page 3 at ten a page.
  const std::uint32_t before = (page - 1) * kFilesPerPage;
  // A page past the end succeeds with an empty list. With no changed files, page 1 is already past
  // the end.
  if (before >= changed_files) return std::vector<FileResponse>{};
  // With 13 changed files, page 2 must hold min(13 - 10, 10) = 3. The check above keeps the
  // subtraction from wrapping.
  const std::uint32_t expected = std::min(changed_files - before, kFilesPerPage);
  auto files = get_as<std::vector<FileResponse>>(
      target, budget,
      fmt::format("/repos/{}/pulls/{}/files?per_page={}&page={}", target.full_name, target.number, kFilesPerPage, page));
  if (!files) return std::unexpected(files.error());
  // A count that is off either way fails the whole page, so a caller never takes a short list for
  // a complete one.
  if (files->size() != expected) return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
  // The views borrow from the names in `files`, which must stay unchanged while the set is in use.
  // Repeats are found within this page only.
  std::set<std::string_view> paths;
  for (const auto& file : *files) {
    if (!valid_repo_path(file.filename) || (file.previous_filename && !valid_repo_path(*file.previous_filename)) ||
        !paths.insert(file.filename).second) {
      return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
    }
  }
  return std::move(*files);
}

std::expected<GitHubPullRequestDetails, CatalogGitHubError> read_pull_request_details(
    const GitHubRestClient& client, std::string_view user_token, std::uint64_t installation_id,
    std::uint64_t repository_id, std::uint64_t number) {
  auto budget = request_budget(client);
  auto repository = resolve_installation_repository(client, budget, user_token, installation_id, repository_id);
  if (!repository) return std::unexpected(repository.error());
  // The name and id come from the resolved repository, so read_pull_request compares its answer
  // with what the user token was found to reach.
  auto target = pull_request_target(PullRequestTarget::TokenKind::User, std::string(user_token), client,
                                    repository->full_name, repository->id, number);
  if (!target) return std::unexpected(target.error());
  auto pull = read_pull_request(*target, budget);
  if (!pull) return std::unexpected(pull.error());
  return catalog_github_pr::pull_request_details(*pull, *repository, client.web_origin());
}

std::expected<GitHubPullFilesPage, CatalogGitHubError> read_pull_request_files(
    const GitHubRestClient& client, std::string_view user_token, std::uint64_t installation_id,
    std::uint64_t repository_id, std::uint64_t number, const GitHubPrRevision& revision, std::uint32_t page) {
  // The page and the revision are checked before the budget is made, so a bad argument costs no
  // request.
  if (!page_in_range(page)) return std::unexpected(CatalogGitHubError::message(texts::kFilePages));
  if (!valid_sha(revision.head_sha) || !valid_sha(revision.base_sha)) {
    return std::unexpected(CatalogGitHubError::message(texts::kRevisionRequired));
  }
  auto budget = request_budget(client);
  auto repository = resolve_installation_repository(client, budget, user_token, installation_id, repository_id);
  if (!repository) return std::unexpected(repository.error());
  auto target = pull_request_target(PullRequestTarget::TokenKind::User, std::string(user_token), client,
                                    repository->full_name, repository->id, number);
  if (!target) return std::unexpected(target.error());
  auto first = read_pull_request(*target, budget);
  if (!first) return std::unexpected(first.error());
  if (!at_revision(*first, revision)) return std::unexpected(CatalogGitHubError::message(texts::kPullChanged));

  // The count from the first reading sets how many files the page must hold, which is why it is
  // compared again below.
  auto files = read_files_page(*target, budget, first->changed_files, page);
  if (!files) return std::unexpected(files.error());

  // The files count only if nothing moved while they were read.
  auto again = resolve_installation_repository(client, budget, user_token, installation_id, repository_id);
  if (!again) return std::unexpected(again.error());
  // A rename or a change of visibility during the read discards the files already fetched.
  if (again->full_name != repository->full_name || again->is_private != repository->is_private) {
    return std::unexpected(CatalogGitHubError::repository_unavailable());
  }
  auto second = read_pull_request(*target, budget);
  if (!second) return std::unexpected(second.error());
  if (second->id != first->id || second->changed_files != first->changed_files || !at_revision(*second, revision)) {
    return std::unexpected(CatalogGitHubError::message(texts::kPullChanged));
  }
  return catalog_github_pr::files_page(revision, page, first->changed_files, *files);
}

}  // namespace catalog_github

namespace catalog_github_pr {
namespace {

// At most `max` bytes, cut back to the start of a character.
std::string cut_at_character(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // `text[end]` is the first byte left out. While it is a UTF-8 continuation byte, the cut would
  // split a character, so it moves back. For "aé" (61 C3 A9) and a limit of 2, byte 2 is a
  // continuation, byte 1 is not, and "a" remains.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

GitHubPullRequestDetails pull_request_details(const Pull& pull, const GitHubRepository& repository,
                                              std::string_view web_origin) {
  // A missing body counts as an empty one, which is then not reported as truncated.
  const std::string_view body = pull.body ? std::string_view(*pull.body) : std::string_view();
  GitHubPullRequestDetails details;
  details.repository = repository;
  details.id = pull.id;
  details.number = pull.number;
  details.revision = {.head_sha = pull.head.sha, .base_sha = pull.base.sha};
  details.title = display_text(pull.title, "Pull request");
  details.body = cut_at_character(body, catalog_github::kMaxPullBody);
  details.body_truncated = details.body.size() < body.size();
  details.state = pull.state;
  details.draft = pull.draft;
  details.merged = pull.merged;
  details.changed_files = pull.changed_files;
  // Without a user, or with a login that fails the check, the author keeps its default.
  if (pull.user && valid_ref_name(pull.user->login)) details.author = pull.user->login;
  details.head_ref = display_text(pull.head.ref, "Unknown branch");
  details.base_ref = display_text(pull.base.ref, "Unknown branch");
  details.updated_at = timestamp_text(pull.updated_at);
  details.url = fmt::format("{}/{}/pull/{}", web_origin, repository.full_name, pull.number);
  return details;
}

GitHubPullFilesPage files_page(const GitHubPrRevision& revision, std::uint32_t page, std::uint32_t changed_files,
                               const std::vector<FileResponse>& files) {
  GitHubPullFilesPage result;
  result.revision = revision;
  result.page = page;
  // With 13 files, page 1 gives 10 < 13 and a next page, while page 2 gives 20 and none. The last
  // allowed page names no next page even when files remain; `files_limited` reports those. The
  // product is taken in 64 bits so it cannot wrap.
  if (static_cast<std::uint64_t>(page) * catalog_github::kFilesPerPage < changed_files &&
      page < catalog_github::kMaxFilePages) {
    result.next_page = page + 1;
  }
  result.max_pages = catalog_github::kMaxFilePages;
  result.total_changed_files = changed_files;
  result.files_limited = changed_files > catalog_github::kFilesPerPage * catalog_github::kMaxFilePages;
  // One allowance for the whole page, spent in file order, so earlier files have first claim on
  // it.
  std::size_t budget = catalog_github::kMaxPagePatches;
  for (const auto& file : files) {
    GitHubPullFile shown{.path = file.filename,
                         .previous_path = file.previous_filename,
                         .status = display_text(file.status, "unknown"),
                         .additions = file.additions,
                         .deletions = file.deletions,
                         .patch = std::nullopt,
                         .patch_status = GitHubPatchStatus::Unavailable};
    // An absent or empty patch stays Unavailable, which keeps it apart from one left out for its
    // size.
    if (file.patch && !file.patch->empty()) {
      // An omitted patch spends nothing: with 100 bytes left, one of 120 is dropped and a
      // following one of 80 still fits.
      if (file.patch->size() <= catalog_github::kMaxFilePatch && file.patch->size() <= budget) {
        shown.patch = file.patch;
        shown.patch_status = GitHubPatchStatus::Available;
        budget -= file.patch->size();
      } else {
        shown.patch_status = GitHubPatchStatus::OmittedByLimit;
      }
    }
    result.files.push_back(std::move(shown));
  }
  return result;
}

}  // namespace catalog_github_pr

}  // namespace tarn_github
