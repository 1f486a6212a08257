/*
 * Turns the raw text of a NUL-separated git listing into a vector of files, or into the first
 * refusal met. check_commit_tree cuts the listing into records, splits each at its first tab into
 * a head of four fields and a path, and tests the parts in a fixed order before it appends an
 * entry. A refusal discards the entries gathered so far, so a caller gets the whole tree or none
 * of it.
 */
#include "bots/checks/commit_tree.hpp"

#include <charconv>
#include <optional>

#include "core/text_rules.hpp"

namespace tarn::bots::trigger_checks {
namespace {

constexpr std::string_view kIncomplete = "The commit tree is incomplete.";
constexpr std::string_view kTooMany = "The commit has too many files for a trigger check.";
constexpr std::string_view kInvalid = "The commit has an invalid tree entry.";
constexpr std::string_view kNotRegular = "Trigger checks do not materialize symlinks, submodules or special files.";
constexpr std::string_view kFileTooLarge = "A file is too large for the disposable checkout.";
constexpr std::string_view kTreeTooLarge = "The commit is too large for the disposable checkout.";
constexpr std::string_view kNotUtf8 = "Trigger checks require UTF-8 source paths.";
constexpr std::string_view kUnsafe = "The commit contains an unsafe path; no test ran.";

std::unexpected<std::string> tree_refusal(std::string_view text) { return std::unexpected(std::string(text)); }

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The parts are views into `head`, so they are valid only while the listing's text is. A run of
// blanks counts as one separator because git pads the size column.
std::vector<std::string_view> fields(std::string_view head) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < head.size()) {
    while (at < head.size() && ascii_space(head[at])) ++at;
    const std::size_t from = at;
    while (at < head.size() && !ascii_space(head[at])) ++at;
    if (at > from) out.push_back(head.substr(from, at - from));
  }
  return out;
}

bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Unsigned decimal that fits 64 bits; one leading "+" allowed.
std::optional<std::uint64_t> size_field(std::string_view text) {
  // std::from_chars takes no plus sign, so one is dropped here: "+12" gives 12, while "++12",
  // "-1", "12x" and a number above 64 bits give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool safe_tree_path(std::string_view path) {
  for (std::size_t at = 0; at < path.size();) {
    const char32_t c = tarn_core::text::next_code_point(path, at);
    if (c <= 0x1F || c == '\\' || (c >= 0x7F && c <= 0x9F)) return false;
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const std::string_view part = path.substr(from, slash == std::string_view::npos ? slash : slash - from);
    // Whole parts are compared, so ".gitignore" passes and ".GIT" does not. "/a", "a//b", "a/" and
    // an empty path each yield an empty part.
    if (part.empty() || part == "." || part == ".." || tarn_core::text::lower_ascii(part) == ".git") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

std::expected<std::vector<TreeFile>, std::string> check_commit_tree(std::string_view listing, std::size_t hash_length,
                                                                    const TreeLimits& limits) {
  std::vector<TreeFile> files;
  if (listing.empty()) return files;
  if (listing.back() != '\0') return tree_refusal(kIncomplete);
  listing.remove_suffix(1);

  std::uint64_t total = 0;
  std::size_t from = 0;
  for (bool last = false; !last;) {
    const std::size_t nul = listing.find('\0', from);
    last = nul == std::string_view::npos;
    const std::string_view record = listing.substr(from, last ? nul : nul - from);
    // On the last record npos + 1 wraps to 0, but the loop ends before `from` is used again.
    from = nul + 1;

    if (files.size() >= limits.files) return tree_refusal(kTooMany);
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return tree_refusal(kInvalid);
    const std::vector<std::string_view> head = fields(record.substr(0, tab));
    if (head.size() != 4) return tree_refusal(kInvalid);
    const std::string_view mode = head[0], type = head[1], id = head[2];
    if (id.size() != hash_length || !lower_hex(id)) return tree_refusal(kInvalid);
    // Tested before the size, because git lists a submodule's size as "-", which would otherwise
    // be refused as an invalid entry.
    if (type != "blob" || (mode != "100644" && mode != "100755")) return tree_refusal(kNotRegular);
    const std::optional<std::uint64_t> size = size_field(head[3]);
    if (!size) return tree_refusal(kInvalid);
    if (*size > limits.file_bytes) return tree_refusal(kFileTooLarge);
    // `total` never exceeds total_bytes, so this difference cannot wrap, while adding first could
    // overflow. With 256 MiB allowed and 250 MiB taken, a file of 7 MiB is refused.
    if (*size > limits.total_bytes - total) return tree_refusal(kTreeTooLarge);
    total += *size;
    const std::string_view path = record.substr(tab + 1);
    // Comes before safe_tree_path, which decodes the path code point by code point.
    if (!tarn_core::text::is_utf8(path)) return tree_refusal(kNotUtf8);
    if (!safe_tree_path(path)) return tree_refusal(kUnsafe);
    files.push_back({.path = std::string(path), .object_id = std::string(id), .size = *size, .executable = mode == "100755"});
  }
  return files;
}

}  // namespace tarn::bots::trigger_checks
