#pragma once
// One skill folder on disk: the name rule, SKILL.md and its front matter,
// the listing of its files, their digest, and the copy that never follows a
// link. Errors are the English sentences the UI shows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::bots {

inline constexpr std::string_view kNotASkill =
    "that folder is not a skill: it needs a SKILL.md with a name and a description";
inline constexpr std::string_view kSkillHasLink = "the skill has a link, which Tarn does not copy";
inline constexpr std::string_view kSkillTooBig = "a skill can have up to 200 files and 2 MB";
inline constexpr std::string_view kSkillNameTaken = "the bot already has a skill with that name";
inline constexpr std::string_view kNoSuchSkill = "the bot has no skill with that name";
inline constexpr std::string_view kSkillNameReserved = "the name tarn is kept for the skill Tarn writes for the bot's tools";
inline constexpr std::string_view kReservedSkillName = "tarn";
inline constexpr std::uint64_t kMaxSkillBytes = 2097152;
inline constexpr std::size_t kMaxSkillEntries = 200;

/// Whether `name` has 1 to 64 characters, each a-z, 0-9 or "-".
bool valid_skill_name(std::string_view name);

/// A SKILL.md split into its front-matter fields, in order, and its body.
struct FrontMatter {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  /// The value of the first field called `key`, or empty.
  std::string first(std::string_view key) const;
};

/// The fields and body of a SKILL.md text; a text without a closed "---"
/// block has no fields and is all body.
FrontMatter parse_front_matter(std::string_view text);

/// Up to `cap` bytes of the regular file at `path` and its st_mode, never
/// through a link; the errno of the failed step (EINVAL: no regular file).
struct PlainFile {
  std::string bytes;
  unsigned mode = 0;
};
std::expected<PlainFile, int> read_plain_file(const std::filesystem::path& path, std::uint64_t cap);

/// The text of a SKILL.md (not followed through a link): kSkillTooBig past
/// 2 MiB, the folder error when it cannot be read or is not UTF-8.
std::expected<std::string, std::string> read_skill_markdown(const std::filesystem::path& file);

/// A skill as its folder's SKILL.md gives it.
struct SkillFile {
  std::string name;
  std::string description;
  std::string body;
};

/// Reads the skill of `folder` (a real folder); the name falls back to
/// `fallback_name`; kNotASkill unless the name is valid and the description
/// has 1 to 1024 characters.
std::expected<SkillFile, std::string> read_skill_file(const std::filesystem::path& folder,
                                                      std::string_view fallback_name = {});

/// The SKILL.md of `name`, `description` and `body` in the one form Tarn writes.
std::string skill_markdown(std::string_view name, std::string_view description, std::string_view body);

/// Writes the folder's SKILL.md in that form, replacing any there.
std::expected<void, std::string> skill_header(const std::filesystem::path& folder, std::string_view name,
                                              std::string_view description, std::string_view body);

/// Every regular file below `folder`, sorted by path component by component;
/// kSkillHasLink for a link or any entry that is neither file nor folder.
std::expected<std::vector<std::filesystem::path>, std::string> skill_folder_entry(
    const std::filesystem::path& folder);

/// SHA-256 in lowercase hex over `files` (from skill_folder_entry) of
/// `folder`: per file its relative path, mode and content, each length first.
std::expected<std::string, std::string> skill_digest(const std::filesystem::path& folder,
                                                     const std::vector<std::filesystem::path>& files);

/// Copies the tree of `source` into `destination` (made when missing) without
/// following any link, keeping permission bits, within 200 entries and 2 MiB.
std::expected<void, std::string> copy_skill_folder(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination);

}  // namespace tarn::bots
