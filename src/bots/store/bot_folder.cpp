/*
 * Creates, lists, reads, edits and deletes bots, each kept as a folder directly under a root and
 * named by its id. A folder counts as a bot once it holds a regular `bot.json`, so creation writes
 * that file last and the calls on an existing bot look for it first. Most failures go out through
 * `folder_error`, which puts a common prefix before the cause. `ensure_bot_folder` instead fills
 * in a folder's absent files with defaults and returns its causes bare.
 */
#include "bots/store/bot_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_setup_check.hpp"
#include "core/folder_removal.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"
#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::bot_folder";
constexpr int kLastSuffix = 999;

bool name_is_blank(std::string_view text) { return tarn_core::text::trim_unicode(text).empty(); }

std::string folder_errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

std::string folder_error(std::string_view cause) {
  std::string text(kFolderErrorPrefix);
  text += cause;
  return text;
}

// Neither a slash nor a dot can pass, so `root / id` names a direct child of the root. The 64
// bytes leave room for what creation makes: a stem of up to 40 plus "-999" is 44.
bool valid_folder_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Turns a name into a folder stem: "Ana's Bot!" gives "ana-s-bot", the final dash being trimmed.
std::string folder_slug(std::string_view name) {
  std::string stem;
  std::size_t at = 0;
  while (at < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    if (c < 0x80 && std::isalnum(c)) {
      stem.push_back(static_cast<char>(std::tolower(c)));
      ++at;
      continue;
    }
    // Steps over a whole code point, so a letter outside ASCII counts as one separator rather than
    // one per byte.
    tarn_core::text::next_code_point(name, at);
    if (!stem.empty() && stem.back() != '-') stem.push_back('-');
  }
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  // Only ASCII is in the stem by now, so cutting at a byte count can't split a character.
  if (stem.size() > 40) stem.resize(40);
  return stem;
}

// A malformed id and an absent bot give the same error, and a failed file check counts as absent.
std::expected<fs::path, std::string> existing_bot_dir(const fs::path& root, std::string_view id) {
  if (!valid_folder_id(id)) return std::unexpected(std::string(kNoBotWithThatId));
  fs::path folder = root / std::string(id);
  std::error_code ec;
  if (!fs::is_regular_file(folder / "bot.json", ec)) return std::unexpected(std::string(kNoBotWithThatId));
  return folder;
}

BotSummary bot_summary(std::string_view id, const BotSettings& settings) {
  return BotSummary{std::string(id), name_is_blank(settings.name) ? std::string(id) : settings.name, settings.color,
                    settings.provider, settings.model, settings.team};
}

std::expected<std::vector<BotSummary>, std::string> list_bots(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  if (ec) {
    // No root yet means that no bot was ever created, which is an empty list and not an error.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<BotSummary>{};
    return std::unexpected(folder_error(ec.message()));
  }
  std::vector<BotSummary> bots;
  for (fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return std::unexpected(folder_error(ec.message()));
    const std::string id = entries->path().filename().string();
    std::error_code kind;
    if (!valid_folder_id(id) || !entries->is_directory(kind)) continue;
    auto settings = read_bot_json(entries->path());
    if (!settings) {
      // One unreadable `bot.json` costs only its own entry; the other bots are still listed.
      tarn_core::log::warn(kLogTarget, "bot {} is left out of the list: {}", id, settings.error());
      continue;
    }
    bots.push_back(bot_summary(id, *settings));
  }
  // A failed `increment` sets the iterator to the end, which leaves the loop, so its error has to
  // be picked up here.
  if (ec) return std::unexpected(folder_error(ec.message()));
  // Directory order is unspecified; the id breaks ties between equal names so the list comes out
  // the same each time.
  std::sort(bots.begin(), bots.end(), [](const BotSummary& a, const BotSummary& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return bots;
}

std::expected<BotDetail, std::string> read_bot_instructions(const fs::path& root, std::string_view id) {
  auto folder = existing_bot_dir(root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto instructions = read_text_file(*folder / "INSTRUCTIONS.md");
  if (!instructions) return std::unexpected(folder_error(instructions.error()));
  BotSummary summary = bot_summary(id, *settings);
  return BotDetail{std::move(summary.id),       std::move(summary.name),     settings->title,
                   std::move(summary.color),    std::move(summary.provider), std::move(summary.model),
                   std::move(*instructions),    folder->string(),            std::move(summary.team)};
}

// Validates before touching the disk, claims a folder name, runs the policy's reset, then writes
// the files. A failure after the claim takes the folder away again.
std::expected<BotSummary, std::string> create_bot_folder(const fs::path& root, const NewBot& form,
                                                         const NewBotPolicy& policy) {
  auto settings = validate_bot_setup(form);
  if (!settings) return std::unexpected(std::move(settings.error()));
  const std::string stem = folder_slug(settings->name);
  if (auto made = tarn_core::private_file::create_private_folders(root); !made) {
    return std::unexpected(folder_error(made.error().code.message()));
  }
  // The non-recursive create picks the name, so two creations at once never share a folder.
  std::string id;
  for (int suffix = 1; id.empty(); ++suffix) {
    if (suffix > kLastSuffix) return std::unexpected(folder_error("no free folder name for this bot"));
    // For the stem "ana" this tries "ana", "ana-2", "ana-3" and so on up to "ana-999". Only a name
    // already taken moves on to the next; any other error ends the search.
    std::string candidate = suffix == 1 ? stem : stem + "-" + std::to_string(suffix);
    if (::mkdir((root / candidate).c_str(), 0700) == 0) {
      id = std::move(candidate);
    } else if (errno != EEXIST) {
      return std::unexpected(folder_error(folder_errno_text(errno)));
    }
  }
  const fs::path folder = root / id;
  if (policy.reset) {
    if (auto reset = policy.reset(id); !reset) {
      std::error_code ignored;
      // No file has been written yet, so removing an empty folder is enough here.
      fs::remove(folder, ignored);
      return std::unexpected(folder_error(reset.error()));
    }
  }
  // INSTRUCTIONS.md first: a folder left half-made has no bot.json, so it is no bot.
  auto written = write_private(folder / "INSTRUCTIONS.md", form.instructions);
  if (written) {
    auto json = write_bot_json(folder, *settings);
    // Takes off the prefix that `write_bot_json` has already put on, because the shared failure
    // path below adds it again.
    if (!json) written = std::unexpected(json.error().substr(kFolderErrorPrefix.size()));
  }
  if (!written) {
    tarn_core::UniqueFd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is dropped so that the caller gets the write error that started the undo.
    if (parent.get() >= 0) (void)tarn_core::remove_entry_tree(parent.get(), id);
    if (policy.remove) policy.remove(id);
    return std::unexpected(folder_error(written.error()));
  }
  return bot_summary(id, *settings);
}

// One lock for the instructions of all bots in this process, created on first use. It isn't
// recursive: a caller already holding it must not call `write_instructions`, which takes it
// itself.
std::mutex& instructions_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<BotDetail, std::string> write_instructions(const fs::path& root, std::string_view id,
                                                         std::string_view text) {
  const std::string_view trimmed = tarn_core::text::trim_unicode(text);
  // Counts characters after trimming, not bytes, so text made only of white space is refused as
  // empty.
  const std::size_t count = tarn_core::text::char_count(trimmed);
  if (count < 1 || count > 8000) return std::unexpected("the instructions need 1 to 8000 characters");
  auto folder = existing_bot_dir(root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard held(instructions_lock());
  if (auto written = write_private(*folder / "INSTRUCTIONS.md", trimmed); !written) {
    return std::unexpected(folder_error(written.error()));
  }
  // Reads back while the lock is still held, so the returned detail can't show the text of another
  // `write_instructions` call.
  return read_bot_instructions(root, id);
}

std::expected<fs::path, std::string> ensure_bot_folder(const fs::path& root, std::string_view id) {
  if (!valid_folder_id(id)) return std::unexpected("invalid bot id");
  const fs::path folder = root / std::string(id);
  if (auto made = tarn_core::private_file::create_private_folders(folder); !made) {
    return std::unexpected(made.error().code.message());
  }
  const std::pair<const char*, std::string> files[] = {
      {"INSTRUCTIONS.md", std::string(kDefaultInstructions)},
      {"bot.json", bot_json_text(default_bot_config())},
  };
  for (const auto& [name, content] : files) {
    std::error_code ec;
    // Looks at the entry without following links, so even a link to nothing counts as present and
    // is left alone.
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found) continue;
    auto pending = tarn_core::private_file::prepare_file(folder / name, content, 0600);
    if (!pending) return std::unexpected(pending.error().code.message());
    // Only where nothing appeared meanwhile: an existing file is never replaced.
    if (auto placed = pending->commit(true); !placed && placed.error().code != std::errc::file_exists) {
      return std::unexpected(placed.error().code.message());
    }
  }
  return folder;
}

std::expected<void, std::string> delete_bot_folder(const fs::path& root, std::string_view id) {
  if (auto folder = existing_bot_dir(root, id); !folder) return std::unexpected(std::move(folder.error()));
  // Both removals work from this one open root, so they act on the same directory even if its path
  // is renamed meanwhile.
  tarn_core::UniqueFd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return std::unexpected(folder_error(folder_errno_text(errno)));
  auto removed = tarn_core::remove_entry_tree(parent.get(), std::string(id));
  if (!removed) return std::unexpected(folder_error(removed.error()));
  // The engine's working folder of the bot goes with it, so a later bot of the same id starts clean.
  const tarn_core::UniqueFd work(
      ::openat(parent.get(), std::string(kEngineWorkFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A bot may have no working folder, so failing to open the parent of those folders doesn't fail
  // the delete. `O_NOFOLLOW` keeps a link in its place from leading the removal elsewhere.
  if (work.get() >= 0) {
    if (auto gone = tarn_core::remove_entry_tree(work.get(), std::string(id)); !gone) {
      return std::unexpected(folder_error(gone.error()));
    }
  }
  return {};
}

}  // namespace tarn::bots
