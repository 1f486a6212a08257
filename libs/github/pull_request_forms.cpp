/*
 * Judges commit ids, paths, hunk ranges and review drafts by their form alone, without a request.
 * The small checks feed the larger ones: one scan for control characters serves both paths and
 * review texts, and the draft check combines the commit id, path and text checks. It stops at the
 * first refusal, which review_error_text turns into text for the caller.
 */
#include "github/pull_request_forms.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <tuple>

#include "core/text_rules.hpp"

namespace tarn_github {

namespace catalog_github {
namespace {

// A character of U+0000 to U+001F or U+007F to U+009F at `i`, other than the allowed ones.
bool control_at(std::string_view text, std::size_t i, std::string_view allowed) {
  // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and count as
  // below 0x20.
  const auto byte = static_cast<unsigned char>(text[i]);
  // The allowed list can excuse only these one-byte controls; the two-byte ones below are refused
  // whatever it holds.
  if (byte < 0x20 || byte == 0x7F) return allowed.find(text[i]) == std::string_view::npos;
  // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  return byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool has_control(std::string_view text, std::string_view allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_at(text, i, allowed)) return true;
  }
  return false;
}

std::optional<std::uint32_t> hunk_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  // Digits alone can still overflow: 4294967296 passes the test above and is refused here.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

bool valid_sha(std::string_view text) {
  return text.size() == kShaLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

bool valid_repo_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxRepoPath || has_control(text, "")) return false;
  std::size_t start = 0;
  while (true) {
    // After a trailing slash, start equals the text's size, so "a/" yields an empty last segment
    // and is refused.
    const auto slash = text.find('/', start);
    const auto segment = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hunk_range(std::string_view text) {
  const auto comma = text.find(',');
  auto start = hunk_number(text.substr(0, comma));
  // A range without a comma counts one line, so "7" gives 7 and 1, while "1," has an empty count
  // and is refused.
  auto count = comma == std::string_view::npos ? std::optional<std::uint32_t>(1) : hunk_number(text.substr(comma + 1));
  if (!start || !count) return std::nullopt;
  // Start 0 goes only with count 0: "0,0" passes, but "0" is refused because its count defaults to
  // 1.
  if (*start == 0 && *count != 0) return std::nullopt;
  // Keeps start plus count within 32 bits. It subtracts because the sum itself would wrap: start
  // 4294967295 leaves room for 0, so count 1 is refused.
  if (*count > std::numeric_limits<std::uint32_t>::max() - *start) return std::nullopt;
  return std::pair{*start, *count};
}

}  // namespace catalog_github

namespace catalog_github_pr {
namespace {

using catalog_github::CatalogGitHubError;

bool bounded_text(std::string_view text, std::size_t max) {
  return text.size() <= max && !tarn_core::text::trim_unicode(text).empty() &&
         !catalog_github::has_control(text, "\t\n\r");
}

}  // namespace

std::expected<void, CatalogGitHubError> check_review_draft(const GitHubPrRevision& revision,
                                                           const GitHubReviewDraft& draft) {
  if (!catalog_github::valid_sha(revision.head_sha) || !catalog_github::valid_sha(revision.base_sha)) {
    return std::unexpected(CatalogGitHubError::message(catalog_github::texts::kRevisionRequired));
  }
  const auto refused = std::unexpected(CatalogGitHubError::message(catalog_github::texts::kDraftOutOfBounds));
  if (draft.comments.size() > catalog_github::kMaxInlineComments) return refused;
  if (!bounded_text(draft.body, catalog_github::kMaxReviewBody)) return refused;
  // The views point into the draft's own paths, which outlive this set. The side is part of the
  // key, so both sides of one line may carry a comment.
  std::set<std::tuple<std::string_view, std::uint32_t, GitHubReviewSide>> seen;
  for (const auto& comment : draft.comments) {
    if (!catalog_github::valid_repo_path(comment.path) || comment.line == 0 ||
        !bounded_text(comment.body, catalog_github::kMaxCommentBody)) {
      return refused;
    }
    if (!seen.emplace(comment.path, comment.line, comment.side).second) return refused;
  }
  return {};
}

std::optional<std::string> review_error_text(const GitHubPrRevision& revision, const GitHubReviewDraft& draft) {
  auto checked = check_review_draft(revision, draft);
  if (checked) return std::nullopt;
  return catalog_github::github_error_text(checked.error());
}

}  // namespace catalog_github_pr

}  // namespace tarn_github
