/*
 * Fetches one page of a pull request's changed files through gh and makes sure it belongs to the
 * commit the caller has in mind. pull_request_file_page checks its arguments, looks the pull
 * request up, fetches the page and looks it up again before parse_file_page turns the JSON into
 * records. A page therefore costs three gh calls, and a mismatch in either lookup discards it.
 */
#include "core/pull_request/pull_request_files.hpp"

#include <string>
#include <vector>

#include "core/pull_request/pull_request_lookup.hpp"

namespace tarn_core::pull_request::pull_request_files {
namespace {

std::expected<void, PullRequestFailure> check_head(const std::filesystem::path& folder, std::uint32_t number,
                                                   std::string_view head) {
  auto found = lookup_pull_request(folder);
  if (!found) return std::unexpected(found.error());
  // The missing pull request is tested first, since the later parts read through the optional. An
  // empty head is refused even if the lookup were to report an empty one too.
  if (!*found || head.empty() || (*found)->number != number || (*found)->head_sha != head) {
    return std::unexpected(PullRequestFailure::refused("the pull request changed; reload it to see its files"));
  }
  return {};
}

}  // namespace

std::expected<PullRequestFilePage, PullRequestFailure> parse_file_page(std::string_view output, std::uint32_t page) {
  auto files = json::from_json<std::vector<PullRequestFile>>(output);
  if (!files) return std::unexpected(PullRequestFailure::refused("GitHub returned an invalid pull request file list"));
  PullRequestFilePage result;
  for (auto& f : *files) {
    // Only the patch is dropped and the file stays in the list. A patch of exactly 65,536 bytes is
    // kept.
    if (f.patch && f.patch->size() > kMaxPatchBytes) f.patch.reset();
  }
  // A full page is the only sign that more may follow. With exactly 60 files, page 2 still names
  // page 3, which then comes back empty and ends the sequence. The size has to be read before the
  // list is moved out below.
  if (files->size() == kPageSize && page < kLastPage) result.next_page = page + 1;
  result.files = std::move(*files);
  return result;
}

std::expected<PullRequestFilePage, PullRequestFailure> pull_request_file_page(const std::filesystem::path& folder,
                                                                              std::uint32_t number,
                                                                              std::string_view head,
                                                                              std::uint32_t page) {
  if (number == 0 || page == 0 || page > kLastPage) {
    return std::unexpected(PullRequestFailure::refused("invalid pull request number or file page"));
  }
  // gh itself fills in {owner} and {repo} from the repository in the working folder, so they are
  // sent as they stand.
  const std::string endpoint = "repos/{owner}/{repo}/pulls/" + std::to_string(number) +
                               "/files?per_page=" + std::to_string(kPageSize) + "&page=" + std::to_string(page);
  if (auto ok = check_head(folder, number, head); !ok) return std::unexpected(ok.error());
  const std::vector<std::string> args = {"api", endpoint};
  auto out = gh::run_gh(args, folder, {}, kFilesTimeLimit);
  if (!out) return std::unexpected(gh_error_of(out.error()));
  // A push while the page was on its way: its files may mix two versions.
  if (auto ok = check_head(folder, number, head); !ok) return std::unexpected(ok.error());
  return parse_file_page(*out, page);
}

}  // namespace tarn_core::pull_request::pull_request_files
