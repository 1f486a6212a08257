/*
 * Stores channels as folders under one root, each described by its channel.json with a name and a
 * list of member bots. The folder id is derived from the name once, at creation, and serves as the
 * key from then on. Changes check their whole input before touching the disk, so a refused name or
 * member leaves everything as it was. Failures come back as message strings, and a folder without
 * channel.json is treated as no channel throughout.
 */
#include "bots/store/channel.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/folder_removal.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"
#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::channel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::channel";
constexpr std::size_t kMaxNameChars = 40;

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// The trimmed name, or the name refusal: 1 to 40 characters, one of them a letter or digit.
std::expected<std::string, std::string> checked_name(std::string_view name) {
  const std::string_view trimmed = tarn_core::text::trim_unicode(name);
  const std::size_t count = tarn_core::text::char_count(trimmed);
  // The count is of characters after trimming, so 40 accented letters pass though they take more
  // than 40 bytes.
  if (count < 1 || count > kMaxNameChars) return std::unexpected(std::string(kBadChannelName));
  bool has_letter_or_digit = false;
  for (std::size_t at = 0; at < trimmed.size() && !has_letter_or_digit;) {
    // next_code_point moves `at` forward, and the loop stops at the first hit: "--a" passes on its
    // third character, "!!!" runs to the end and is refused.
    has_letter_or_digit = tarn_core::text::is_alphanumeric(tarn_core::text::next_code_point(trimmed, at));
  }
  if (!has_letter_or_digit) return std::unexpected(std::string(kBadChannelName));
  return std::string(trimmed);
}

// Whether `folder` holds channel.json as a regular file (links followed): what makes it a channel.
bool holds_settings(const fs::path& folder) {
  std::error_code ec;
  // A lookup error counts as not holding the file; nothing is thrown.
  return fs::is_regular_file(folder / std::string(kSettingsFile), ec);
}

std::expected<ChannelSettings, std::string> read_settings(const fs::path& folder) {
  auto text = read_text_file(folder / std::string(kSettingsFile));
  if (!text) return std::unexpected(folder_error(text.error()));
  auto settings = tarn_core::json::from_json<ChannelSettings>(*text);
  if (!settings) return std::unexpected(folder_error(settings.error().message));
  return std::move(*settings);
}

ChannelSummary summary_of(std::string id, ChannelSettings settings) {
  return ChannelSummary{std::move(id), std::move(settings.name), std::move(settings.members)};
}

}  // namespace

std::expected<ChannelDir, std::string> existing_channel_dir(const fs::path& channels_root, std::string_view id) {
  // The id is checked before it becomes part of a path.
  if (!valid_folder_id(id)) return std::unexpected(std::string(kNoChannelWithThatId));
  fs::path folder = channels_root / std::string(id);
  if (!holds_settings(folder)) return std::unexpected(std::string(kNoChannelWithThatId));
  // From here the channel exists, so unreadable or malformed settings give a folder error rather
  // than "no channel".
  auto settings = read_settings(folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return ChannelDir{std::move(folder), std::move(*settings)};
}

std::expected<std::vector<std::string>, std::string> valid_member_ids(const fs::path& bots_root,
                                                                      const std::vector<std::string>& ids) {
  std::vector<std::string> members;
  for (const std::string& id : ids) {
    // The first id without a bot folder ends the check with that lookup's own error; no partial
    // list is returned.
    if (auto bot = existing_bot_dir(bots_root, id); !bot) return std::unexpected(std::move(bot.error()));
    // Repeats are dropped and the first place kept: a, b, a becomes a, b.
    if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
  }
  return members;
}

// Writes the whole record, so callers must pass the name and the members even when just one of
// them changed.
std::expected<void, std::string> write_channel_settings(const fs::path& folder, const ChannelSettings& settings) {
  if (auto written = write_private(folder / std::string(kSettingsFile), tarn_core::json::to_json_pretty(settings));
      !written) {
    return std::unexpected(folder_error(written.error()));
  }
  return {};
}

std::expected<ChannelSummary, std::string> create_channel(const fs::path& channels_root, const fs::path& bots_root,
                                                          const NewChannel& form) {
  auto name = checked_name(form.name);
  if (!name) return std::unexpected(std::move(name.error()));
  // The slug is the id, so two different names with the same slug compete for one folder and the
  // second is refused as existing.
  const std::string id = folder_slug(*name);
  // Even a name that passed checked_name is refused when it leaves nothing to name a folder with.
  if (id.empty()) return std::unexpected(std::string(kBadChannelName));
  auto members = valid_member_ids(bots_root, form.members);
  if (!members) return std::unexpected(std::move(members.error()));
  const fs::path folder = channels_root / id;
  std::error_code ec;
  if (fs::exists(folder, ec)) return std::unexpected(std::string(kChannelExists));
  // On an error fs::exists returns false, which alone would read as a free name; plain absence
  // sets no error.
  if (ec) return std::unexpected(folder_error(ec.message()));
  if (auto made = tarn_core::private_file::create_private_folders(channels_root); !made) {
    return std::unexpected(folder_error(made.error().code.message()));
  }
  // The non-recursive create settles a race between two creations of one name.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Besides a lost race this covers a broken link under that name, which fs::exists reports as
    // absent.
    if (errno == EEXIST) return std::unexpected(std::string(kChannelExists));
    return std::unexpected(folder_error(errno_text(errno)));
  }
  ChannelSettings settings{std::move(*name), std::move(*members)};
  if (auto written = write_channel_settings(folder, settings); !written) {
    // A folder without channel.json is no channel, but its name would stay taken.
    std::error_code ignored;
    // Removes the folder only if it is empty. Its own outcome is ignored so that the caller sees
    // the write error.
    fs::remove(folder, ignored);
    return std::unexpected(std::move(written.error()));
  }
  return summary_of(id, std::move(settings));
}

std::expected<std::vector<ChannelSummary>, std::string> list_channels(const fs::path& channels_root) {
  std::error_code ec;
  fs::directory_iterator entries(channels_root, ec);
  if (ec) {
    // Before the first channel is created the root may not exist, which means an empty list and no
    // failure.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<ChannelSummary>{};
    return std::unexpected(folder_error(ec.message()));
  }
  std::vector<ChannelSummary> channels;
  for (fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return std::unexpected(folder_error(ec.message()));
    const std::string id = entries->path().filename().string();
    if (!tarn_core::text::is_utf8(id)) continue;
    // Only a folder holding channel.json is a channel; anything else is passed over quietly.
    if (!valid_folder_id(id) || !holds_settings(entries->path())) continue;
    auto settings = read_settings(entries->path());
    // One broken channel is logged and skipped, so it does not hide the others.
    if (!settings) {
      tarn_core::log::warn(kLogTarget, "channel {} is left out of the list: {}", id, settings.error());
      continue;
    }
    channels.push_back(summary_of(id, std::move(*settings)));
  }
  // A failed increment turns the iterator into the end one and so leaves the loop like a normal
  // finish; this check tells the two apart.
  if (ec) return std::unexpected(folder_error(ec.message()));
  std::sort(channels.begin(), channels.end(), [](const ChannelSummary& a, const ChannelSummary& b) {
    // Names compare by byte, so "Zoo" comes before "apple". Equal names fall back to the id, which
    // is unique as a folder name and makes the order repeatable.
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return channels;
}

std::expected<ChannelSummary, std::string> update_members(const fs::path& channels_root, const fs::path& bots_root,
                                                          std::string_view id, const std::vector<std::string>& members) {
  auto channel = existing_channel_dir(channels_root, id);
  if (!channel) return std::unexpected(std::move(channel.error()));
  auto checked = valid_member_ids(bots_root, members);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The given members replace the old list entirely, while the name is carried over from the
  // stored settings. The id stays the same too.
  ChannelSettings settings{std::move(channel->settings.name), std::move(*checked)};
  if (auto written = write_channel_settings(channel->folder, settings); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return summary_of(std::string(id), std::move(settings));
}

std::expected<void, std::string> delete_channel(const fs::path& channels_root, std::string_view id) {
  if (auto channel = existing_channel_dir(channels_root, id); !channel) {
    return std::unexpected(std::move(channel.error()));
  }
  // Through folder descriptors, so a link met inside is removed and never followed.
  tarn_core::UniqueFd parent(::open(channels_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The open also fails when the root is not a folder. The descriptor closes itself on every
  // return below.
  if (parent.get() < 0) return std::unexpected(folder_error(errno_text(errno)));
  // The id is looked up relative to the opened root, and existing_channel_dir has already held it
  // to the folder id rule.
  if (auto removed = tarn_core::remove_entry_tree(parent.get(), std::string(id)); !removed) {
    return std::unexpected(folder_error(removed.error()));
  }
  return {};
}

}  // namespace tarn::bots::channel
