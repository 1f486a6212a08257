#pragma once
// The channels on disk: one folder per channel under the channels root (the
// "channels" folder of the home folder), named by the channel's id and
// holding channel.json, its conversation and its activity log. A folder is a
// channel only while it holds channel.json. Nothing is cached: every call
// reads the files again. Errors are the English sentences the UI shows.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/channel_records.hpp"

namespace tarn::bots::channel {

inline constexpr std::string_view kNoChannelWithThatId = "there is no channel with that id";
inline constexpr std::string_view kBadChannelName =
    "a channel needs a name of 1 to 40 characters, with letters or digits";
inline constexpr std::string_view kChannelExists = "a channel with that name already exists";
inline constexpr std::string_view kChannelAnswering = "the channel is answering: wait until its reply is written";
inline constexpr std::string_view kSettingsFile = "channel.json";

/// A resolved channel: its folder and what channel.json holds.
struct ChannelDir {
  std::filesystem::path folder;
  ChannelSettings settings;
};

/// The channel's folder and settings; kNoChannelWithThatId unless the id is a
/// valid folder id whose channel.json is a regular file (links followed); a
/// file that does not read or lacks `name` or `members` is a folder error.
std::expected<ChannelDir, std::string> existing_channel_dir(const std::filesystem::path& channels_root,
                                                            std::string_view id);

/// Each id names an existing bot (the first that does not is the answer);
/// repeats are dropped at their later places; the order stays.
std::expected<std::vector<std::string>, std::string> valid_member_ids(const std::filesystem::path& bots_root,
                                                                      const std::vector<std::string>& ids);

/// Writes channel.json privately: pretty, `name` then `members`, no newline at the end.
std::expected<void, std::string> write_channel_settings(const std::filesystem::path& folder,
                                                        const ChannelSettings& settings);

std::expected<ChannelSummary, std::string> create_channel(const std::filesystem::path& channels_root,
                                                          const std::filesystem::path& bots_root,
                                                          const NewChannel& form);

/// Every channel by name, then id, bytewise; a missing root is no channels; a
/// broken channel.json leaves its channel out with a warning.
std::expected<std::vector<ChannelSummary>, std::string> list_channels(const std::filesystem::path& channels_root);

/// Replaces the members; the name and the id stay.
std::expected<ChannelSummary, std::string> update_members(const std::filesystem::path& channels_root,
                                                          const std::filesystem::path& bots_root,
                                                          std::string_view id, const std::vector<std::string>& members);

/// Removes the channel's folder with its conversation and activity. The
/// caller holds channel chat's busy-set lock, so no turn starts meanwhile.
std::expected<void, std::string> delete_channel(const std::filesystem::path& channels_root, std::string_view id);

}  // namespace tarn::bots::channel
