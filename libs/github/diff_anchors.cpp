/*
 * Decides whether a set of inline comments may be placed on a pull request, by replaying the patch
 * of each commented file into the set of lines it shows. The file pages are read one by one, and
 * each matching patch is walked with a running hunk that counts down the lines its header
 * promised. One comment off those lines, or one patch that cannot be trusted to add up, rejects
 * the whole set. An error from reading a page is passed on unchanged.
 */
#include "github/diff_anchors.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "github/pull_request_forms.hpp"

namespace tarn_github::catalog_github {
namespace {

// A line with this number is refused, because stepping past it would wrap the unsigned counter to
// 0.
constexpr std::uint32_t kLastLine = std::numeric_limits<std::uint32_t>::max();

struct Hunk {
  std::uint32_t old_line = 0;
  std::uint32_t old_left = 0;
  std::uint32_t new_line = 0;
  std::uint32_t new_left = 0;
  bool used_up() const { return old_left == 0 && new_left == 0; }
};

// "@@ -old +new @@ ...": the hunk it opens.
std::optional<Hunk> hunk_header(std::string_view line) {
  // The caller must have checked that the line starts with "@@ ", since these three bytes are
  // removed unseen.
  line.remove_prefix(3);
  const auto close = line.find(" @@");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view ranges = line.substr(0, close);
  const auto space = ranges.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view old_side = ranges.substr(0, space);
  const std::string_view new_side = ranges.substr(space + 1);
  if (!old_side.starts_with('-') || !new_side.starts_with('+')) return std::nullopt;
  auto old_range = parse_hunk_range(old_side.substr(1));
  auto new_range = parse_hunk_range(new_side.substr(1));
  if (!old_range || !new_range) return std::nullopt;
  return Hunk{.old_line = old_range->first,
              .old_left = old_range->second,
              .new_line = new_range->first,
              .new_left = new_range->second};
}

}  // namespace

std::optional<DiffAnchors> patch_anchors(std::string_view patch) {
  DiffAnchors anchors;
  std::optional<Hunk> hunk;
  std::size_t start = 0;
  // A newline at the very end gives no extra empty line, because the loop stops once start reaches
  // the size.
  while (start < patch.size()) {
    const auto end = patch.find('\n', start);
    std::string_view line = patch.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    start = end == std::string_view::npos ? patch.size() : end + 1;

    if (line.starts_with("@@ ")) {
      // A new header while lines are still owed means that the previous counts were wrong.
      if (hunk && !hunk->used_up()) return std::nullopt;
      hunk = hunk_header(line);
      if (!hunk) return std::nullopt;
      continue;
    }
    // Even a blank context line carries a leading space, so an empty line is malformed.
    if (!hunk || line.empty()) return std::nullopt;
    // This marker belongs to neither side and must not use up a line.
    if (line == "\\ No newline at end of file") continue;
    // After "@@ -3,2 +3,3 @@", the lines " a", "-b", "+c", "+d" give right 3, left 4, right 4 and
    // right 5, and leave both counts at 0. A context line moves both sides but is recorded on the
    // right only, so a left comment on it is refused.
    switch (line.front()) {
      case ' ':
        if (hunk->old_left == 0 || hunk->new_left == 0 || hunk->old_line == kLastLine || hunk->new_line == kLastLine) {
          return std::nullopt;
        }
        anchors.emplace(GitHubReviewSide::Right, hunk->new_line);
        ++hunk->old_line, --hunk->old_left, ++hunk->new_line, --hunk->new_left;
        break;
      case '+':
        if (hunk->new_left == 0 || hunk->new_line == kLastLine) return std::nullopt;
        anchors.emplace(GitHubReviewSide::Right, hunk->new_line);
        ++hunk->new_line, --hunk->new_left;
        break;
      case '-':
        if (hunk->old_left == 0 || hunk->old_line == kLastLine) return std::nullopt;
        anchors.emplace(GitHubReviewSide::Left, hunk->old_line);
        ++hunk->old_line, --hunk->old_left;
        break;
      default:
        return std::nullopt;
    }
  }
  // Also refuses an empty patch and one cut off in the middle of a hunk.
  if (!hunk || !hunk->used_up()) return std::nullopt;
  return anchors;
}

std::expected<void, CatalogGitHubError> anchor_inline_comment(const PullRequestTarget& target, RequestBudget& budget,
                                                              std::uint32_t changed_files,
                                                              const std::vector<GitHubInlineComment>& comments) {
  const auto not_anchored = std::unexpected(CatalogGitHubError::message(texts::kNotAnchored));
  // Holds views into comments, and several comments on one file share an entry.
  std::set<std::string_view> pending;
  for (const auto& comment : comments) pending.insert(comment.path);
  // Rounds up, so one file more than a full page needs a second page; the sum is done in 64 bits
  // so a large count cannot wrap.
  const auto pages = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((std::uint64_t{changed_files} + kFilesPerPage - 1) / kFilesPerPage, kMaxFilePages));
  for (std::uint32_t page = 1; page <= pages && !pending.empty(); ++page) {
    auto files = read_files_page(target, budget, changed_files, page);
    if (!files) return std::unexpected(files.error());
    for (const auto& file : *files) {
      // Skips files without comments and marks the others as found, which ends the paging early.
      if (pending.erase(file.filename) == 0) continue;
      if (!file.patch || file.patch->size() > kMaxFilePatch) return not_anchored;
      auto anchors = patch_anchors(*file.patch);
      if (!anchors) return not_anchored;
      for (const auto& comment : comments) {
        if (comment.path == file.filename && !anchors->contains({comment.side, comment.line})) return not_anchored;
      }
    }
  }
  // A path still pending was on none of the pages read, which includes the case of zero changed
  // files.
  if (!pending.empty()) return not_anchored;
  return {};
}

}  // namespace tarn_github::catalog_github
