/*
 * Stages, installs, lists, moves and deletes skill folders below a bot's folder. Copies from
 * outside pass through stage_skill_folder, which copies, normalises and digests them; a preview
 * then drops the staged folder, while an install compares name and digest and renames the folder
 * into place. The digest is what ties an install to an earlier preview. The state lives on disk,
 * and the one object shared in memory is the mutex of skills_lock. That mutex is not recursive, so
 * the helpers run under it, such as find_skill and preview_unlocked, must not take it themselves.
 */
#include "bots/store/bot_skills.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "bots/store/bot_folder.hpp"
#include "core/folder_removal.hpp"
#include "bots/store/skill_files.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> skill_refusal(std::string_view text) { return std::unexpected(std::string(text)); }

std::unexpected<std::string> fs_failure(const std::error_code& error) {
  return std::unexpected(folder_error(error.message()));
}

fs::path active_folder(const fs::path& bot_dir) { return bot_dir / ".claude" / "skills"; }
fs::path inactive_folder(const fs::path& bot_dir) { return bot_dir / ".claude" / "inactive-skills"; }

// Looks at the entry itself, so a link whose target is gone still counts as existing and keeps its
// name occupied.
bool exists_unfollowed(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// What `path` holds after the components of `prefix`, or none when it does not start with them.
std::optional<fs::path> remainder_after(const fs::path& prefix, const fs::path& path) {
  // Compares whole components, not characters: for the prefix "/a/b/", "/a/b/c/d" gives "c/d",
  // while "/a/bc" gives none. Equal paths give an empty remainder that is still a value, so
  // lies_within counts a folder as within itself.
  auto at = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty()) continue;  // a trailing "/" of the prefix
    if (at == path.end() || *at != part) return std::nullopt;
    ++at;
  }
  fs::path rest;
  for (; at != path.end(); ++at) rest /= *at;
  return rest;
}

bool lies_within(const fs::path& outer, const fs::path& inner) { return remainder_after(outer, inner).has_value(); }

// A fresh folder "<parent>/<prefix>XXXXXX", removed with all it holds when dropped unless kept.
class TempFolder {
 public:
  static std::expected<TempFolder, std::string> make(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X in the string's own buffer, so the pattern must be a writable
    // string and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return fs_failure(std::error_code(errno, std::system_category()));
    return TempFolder(fs::path(pattern));
  }
  // Emptying the source matters: its destructor would otherwise delete the folder the new object
  // now owns.
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // An empty path marks an object that was moved from or told to keep its folder. Errors are
    // ignored because a destructor has no way to report them.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  /// Leaves the folder in place (it was renamed away).
  void keep() { path_.clear(); }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Takes no lock, so that inspect_skill can call it while holding skills_lock. The preview is built
// from strings already read, so it outlives the staging folder, which is removed on return.
std::expected<BotSkillPreview, std::string> preview_unlocked(const fs::path& source) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fs_failure(ec);
  auto staging = TempFolder::make(temp, "tarn-skill-");
  if (!staging) return std::unexpected(std::move(staging.error()));
  return stage_skill_folder(source, staging->path());
}

// A trailing slash leaves a path without a file name: "/x/web/" has none, so the name "web" is
// taken from its parent path "/x/web".
std::string folder_name_of(const fs::path& source) {
  const fs::path normal = source.lexically_normal();
  return normal.has_filename() ? normal.filename().string() : normal.parent_path().filename().string();
}

}  // namespace

std::mutex& skills_lock() {
  // A function-local static is created once, on the first call, even when several threads arrive
  // together.
  static std::mutex lock;
  return lock;
}

// Resolves both paths and expects the same remainder below the real root. Links above `root`
// change both sides alike and are accepted; a link below it sends the real path elsewhere and
// breaks the equality. A path that does not exist cannot be resolved and gives false.
bool skill_path_inside(const fs::path& root, const fs::path& path) {
  const auto rest = remainder_after(root, path);
  if (!rest) return false;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path real_path = fs::canonical(path, ec);
  if (ec) return false;
  return (real_root / *rest).lexically_normal() == real_path;
}

std::expected<void, std::string> ensure_skill_folders(const fs::path& root, const fs::path& target) {
  std::error_code ec;
  // Only the root is resolved. Each component below it is then examined without following links,
  // so nothing is created through a link.
  fs::path at = fs::canonical(root, ec);
  if (ec) return fs_failure(ec);
  const auto rest = remainder_after(root, target);
  if (!rest) return std::unexpected(folder_error("prefix not found"));
  for (const fs::path& part : *rest) {
    at /= part;
    const fs::file_status status = fs::symlink_status(at, ec);
    // Tested before `ec`, because a missing entry may set the error code as well and is the normal
    // case here. Folders made before a later failure stay.
    if (status.type() == fs::file_type::not_found) {
      fs::create_directory(at, ec);
      if (ec) return fs_failure(ec);
    } else if (ec) {
      return fs_failure(ec);
    } else if (status.type() != fs::file_type::directory) {
      return skill_refusal(kSkillHasLink);
    }
  }
  return {};
}

std::vector<BotSkill> list_skills(const fs::path& bot_dir, const fs::path& skills_dir) {
  std::vector<BotSkill> skills;
  if (!skill_path_inside(bot_dir, skills_dir)) return skills;
  std::error_code ec;
  // An iteration error ends the loop, and the skills found so far are returned. Entries that fail
  // a check are skipped without a message, so one broken folder does not hide the others.
  for (fs::directory_iterator entries(skills_dir, ec); !ec && entries != fs::directory_iterator();
       entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (!valid_skill_name(name) || name == kReservedSkillName) continue;
    std::error_code status_error;
    // The error code needs no check: a failed status has a type that is neither directory nor
    // regular file, so the entry is skipped.
    if (!fs::is_directory(entries->symlink_status(status_error))) continue;
    if (!fs::is_regular_file(fs::symlink_status(entries->path() / "SKILL.md", status_error))) continue;
    auto markdown = read_skill_markdown(entries->path() / "SKILL.md");
    if (!markdown) continue;
    std::string description = parse_front_matter(*markdown).first("description");
    if (description.empty()) continue;
    skills.push_back(BotSkill{.name = name, .description = std::move(description)});
  }
  // Directory iteration has no defined order, so sorting is what makes the result repeatable.
  std::ranges::sort(skills, {}, &BotSkill::name);
  return skills;
}

std::vector<BotSkill> active_skills(const fs::path& bot_dir) { return list_skills(bot_dir, active_folder(bot_dir)); }

bool has_skills(const fs::path& bot_dir) { return !active_skills(bot_dir).empty(); }

std::vector<ManagedBotSkill> skill_inventory(const fs::path& bot_dir) {
  std::vector<ManagedBotSkill> inventory;
  for (const bool enabled : {true, false}) {
    for (BotSkill& skill : list_skills(bot_dir, enabled ? active_folder(bot_dir) : inactive_folder(bot_dir))) {
      inventory.push_back({.name = std::move(skill.name), .description = std::move(skill.description),
                           .enabled = enabled});
    }
  }
  // Active skills were pushed first, and a stable sort keeps them ahead of an inactive skill of
  // the same name.
  std::ranges::stable_sort(inventory, {}, &ManagedBotSkill::name);
  return inventory;
}

std::expected<fs::path, std::string> find_skill(const fs::path& bot_dir, std::string_view name) {
  // The name is checked before it is joined to a path. The reserved name gets the same answer as
  // an unknown one, so moving or removing it ends here.
  if (!valid_skill_name(name) || name == kReservedSkillName) return skill_refusal(kNoSuchSkill);
  for (const fs::path& folder : {active_folder(bot_dir), inactive_folder(bot_dir)}) {
    const fs::path entry = folder / name;
    // SKILL.md is not looked at, so a folder that list_skills leaves out for want of a description
    // can still be found, moved or removed.
    std::error_code ec;
    // No link from the bot folder down to the skill, its own folder included.
    if (fs::is_directory(fs::symlink_status(entry, ec)) && skill_path_inside(bot_dir, entry)) return entry;
  }
  return skill_refusal(kNoSuchSkill);
}

std::expected<BotSkillPreview, std::string> stage_skill_folder(const fs::path& source, const fs::path& staging) {
  if (!source.is_absolute()) return skill_refusal(kNotASkill);
  std::error_code ec;
  // The source itself may be a link to a folder, since fs::status follows it. SKILL.md below is
  // examined without following, so a linked one is refused.
  const fs::file_status status = fs::status(source, ec);
  if (ec) return fs_failure(ec);
  if (status.type() != fs::file_type::directory) return skill_refusal(kNotASkill);
  const fs::file_status markdown_status = fs::symlink_status(source / "SKILL.md", ec);
  if (ec || markdown_status.type() == fs::file_type::not_found) return skill_refusal(kNotASkill);
  if (markdown_status.type() != fs::file_type::regular) return skill_refusal(kSkillHasLink);
  // On failure file_size returns the largest possible value, which would pass for too big; `!ec`
  // rules that out and leaves the error to the copy.
  if (fs::file_size(source / "SKILL.md", ec) > kMaxSkillBytes && !ec) return skill_refusal(kSkillTooBig);

  // From here on only the staged copy is read, so a source edited meanwhile cannot make the
  // preview differ from the files that were checked.
  if (auto copied = copy_skill_folder(source, staging); !copied) return std::unexpected(std::move(copied.error()));
  auto skill = read_skill_file(staging, folder_name_of(source));
  if (!skill) return std::unexpected(std::move(skill.error()));
  if (skill->name == kReservedSkillName) return skill_refusal(kSkillNameReserved);
  // The header is rewritten before the digest is taken, so the digest covers the files as
  // installed. Digested earlier, it would not match the installed folder that
  // install_reviewed_skill later compares with it.
  if (auto wrote = skill_header(staging, skill->name, skill->description, skill->body); !wrote) {
    return std::unexpected(std::move(wrote.error()));
  }
  auto files = skill_folder_entry(staging);
  if (!files) return std::unexpected(std::move(files.error()));
  auto digest = skill_digest(staging, *files);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto markdown = read_skill_markdown(staging / "SKILL.md");
  if (!markdown) return std::unexpected(std::move(markdown.error()));
  BotSkillPreview preview{.name = skill->name, .markdown = std::move(*markdown), .files = {},
                          .digest = std::move(*digest)};
  for (const fs::path& file : *files) {
    // File names need not be valid UTF-8, so they are converted for the preview; the files keep
    // their own names.
    preview.files.push_back(tarn_core::text::lossy_utf8(file.lexically_relative(staging).generic_string()));
  }
  return preview;
}

std::expected<BotSkillPreview, std::string> preview_skill(const fs::path& source) { return preview_unlocked(source); }

std::expected<BotSkillPreview, std::string> inspect_skill(const fs::path& bot_dir, std::string_view name) {
  const std::scoped_lock hold(skills_lock());
  auto found = find_skill(bot_dir, name);
  if (!found) return std::unexpected(std::move(found.error()));
  return preview_unlocked(*found);
}

std::expected<void, std::string> install_reviewed_skill(const fs::path& bot_dir, const fs::path& source,
                                                        std::string_view name, std::string_view digest) {
  if (!valid_skill_name(name) || name == kReservedSkillName) return skill_refusal(kNotASkill);
  const std::scoped_lock hold(skills_lock());
  // An inactive skill also reserves its name; otherwise the same name could exist in both folders.
  if (exists_unfollowed(inactive_folder(bot_dir) / name)) return skill_refusal(kSkillNameTaken);
  const fs::path skills = active_folder(bot_dir);
  if (auto made = ensure_skill_folders(bot_dir, skills); !made) return made;
  // Staging inside the skills folder itself lets the later rename move the finished folder in one
  // step, without copying between file systems.
  auto staging = TempFolder::make(skills, ".skill-");
  if (!staging) return std::unexpected(std::move(staging.error()));
  auto staged = stage_skill_folder(source, staging->path());
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The name is compared too, because it comes from the staged skill and need not be the one the
  // caller asked for. On a refusal the staging folder is removed by its destructor.
  if (staged->name != name || staged->digest != digest) return skill_refusal(kSkillChanged);

  const fs::path destination = skills / name;
  std::error_code ec;
  const fs::file_status there = fs::symlink_status(destination, ec);
  if (there.type() == fs::file_type::not_found) {
    fs::rename(staging->path(), destination, ec);
    if (ec) return fs_failure(ec);
    // The folder now lives at the destination, so the destructor is told to leave the old path
    // alone.
    staging->keep();
    return {};
  }
  if (there.type() != fs::file_type::directory) return skill_refusal(kSkillNameTaken);
  // The name is in use, so the installed files decide: an equal digest means the same skill and
  // succeeds without writing, and the staged copy is dropped.
  auto files = skill_folder_entry(destination);
  if (!files) return std::unexpected(std::move(files.error()));
  auto installed = skill_digest(destination, *files);
  if (!installed) return std::unexpected(std::move(installed.error()));
  if (*installed != digest) return skill_refusal(kSkillNameTaken);
  return {};
}

std::expected<std::vector<ManagedBotSkill>, std::string> install_reviewed_skill(const fs::path& bots_root,
                                                                                std::string_view bot_id,
                                                                                const fs::path& source,
                                                                                std::string_view name,
                                                                                std::string_view digest) {
  // The bot is looked up before the source is examined, so an unknown id is reported whatever the
  // folder is.
  auto bot_dir = existing_bot_dir(bots_root, bot_id);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  auto picked = validate_folder_path(bots_root, source.string());
  if (!picked) return std::unexpected(std::move(picked.error()));
  if (auto installed = install_reviewed_skill(*bot_dir, *picked, name, digest); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return skill_inventory(*bot_dir);
}

std::expected<std::vector<BotSkill>, std::string> add_skill(const fs::path& bot_dir, const fs::path& source) {
  auto reviewed = preview_unlocked(source);
  if (!reviewed) return std::unexpected(std::move(reviewed.error()));
  // Needed although the install checks names too: the install accepts an identical active skill as
  // no change, while adding must refuse it. The lock is not held here; the install takes it and
  // stages the source again against this digest.
  if (exists_unfollowed(active_folder(bot_dir) / reviewed->name) ||
      exists_unfollowed(inactive_folder(bot_dir) / reviewed->name)) {
    return skill_refusal(kSkillNameTaken);
  }
  if (auto installed = install_reviewed_skill(bot_dir, source, reviewed->name, reviewed->digest); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return active_skills(bot_dir);
}

std::expected<std::vector<ManagedBotSkill>, std::string> set_skill_enabled(const fs::path& bot_dir,
                                                                           std::string_view name, bool enabled) {
  {
    const std::scoped_lock hold(skills_lock());
    auto found = find_skill(bot_dir, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const fs::path target = enabled ? active_folder(bot_dir) : inactive_folder(bot_dir);
    // find_skill builds its result from the same two folders, so comparing the parent is enough to
    // tell the state. A skill already in the wanted state skips the move and still returns the
    // inventory.
    if (found->parent_path() != target) {
      if (auto made = ensure_skill_folders(bot_dir, target); !made) return std::unexpected(std::move(made.error()));
      const fs::path destination = target / name;
      // A rename can replace an empty folder on POSIX systems, so an occupied name is refused
      // first. This happens when both folders hold the name: find_skill returns the active one,
      // and disabling it meets the inactive one.
      if (exists_unfollowed(destination)) return skill_refusal(kSkillNameTaken);
      std::error_code ec;
      fs::rename(*found, destination, ec);
      if (ec) return fs_failure(ec);
    }
  }
  return skill_inventory(bot_dir);
}

std::expected<std::vector<BotSkill>, std::string> remove_skill(const fs::path& bot_dir, std::string_view name) {
  {
    const std::scoped_lock hold(skills_lock());
    auto found = find_skill(bot_dir, name);
    if (!found) return std::unexpected(std::move(found.error()));
    // The removal takes a path relative to the bot folder, such as ".claude/skills/a".
    if (auto removed = tarn_core::remove_within(bot_dir, found->lexically_relative(bot_dir).generic_string()); !removed) {
      return std::unexpected(folder_error(removed.error()));
    }
  }
  return active_skills(bot_dir);
}

std::expected<fs::path, std::string> validate_folder_path(const fs::path& bots_root, std::string_view path) {
  if (!path.starts_with('/')) return skill_refusal(kNotASkill);
  std::error_code ec;
  // Refuses a path whose last component is a link; links higher up are resolved by canonical
  // below.
  const fs::file_status status = fs::symlink_status(fs::path(path), ec);
  if (ec) return fs_failure(ec);
  if (status.type() != fs::file_type::directory) return skill_refusal(kNotASkill);
  const fs::path resolved = fs::canonical(fs::path(path), ec);
  if (ec) return fs_failure(ec);
  // Both paths must be resolved before they are compared, or a link on the way could hide that one
  // contains the other. With bots in "/h/tarn/bots", the folder kept apart is "/h/tarn":
  // "/h/tarn/settings" and "/h" are refused, "/h/pics" is accepted.
  const fs::path home = fs::canonical(bots_root.has_parent_path() ? bots_root.parent_path() : bots_root, ec);
  if (ec) return fs_failure(ec);
  // Never Tarn's own folder (bots, settings) nor one holding it, such as the home folder.
  if (lies_within(home, resolved) || lies_within(resolved, home)) return skill_refusal(kNotASkill);
  return resolved;
}

}  // namespace tarn::bots
