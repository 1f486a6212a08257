/*
 * Turns bot.json into BotSettings and back, and carries out each change as one locked read, edit
 * and write. The setters go through change_settings_keys to change_bot_settings, which hands a
 * freshly read record to their callback and then writes all of it back. Setters that validate
 * their input do so before the lock is taken. An error at any point up to the callback leaves the
 * file unwritten, and setters that answer with details or a mode read the file again afterwards.
 */
#include "bots/store/bot_settings_file.hpp"

#include <algorithm>

#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_setup_check.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

// Compares ids only, so a grant that differs just in its name counts as present.
bool has_project_grant(const std::vector<Grant>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(), [&](const Grant& g) { return g.id == id; });
}

// A change that cannot be refused once the file has read.
std::expected<void, std::string> change_settings_keys(const std::filesystem::path& root, std::string_view id,
                                             const std::function<void(BotSettings&)>& change) {
  // The wrapper always reports success, so the errors left are those of finding, reading or
  // writing the bot. The folder answered by change_bot_settings is dropped.
  auto changed = change_bot_settings(root, id, [&](BotSettings& settings) -> std::expected<void, std::string> {
    change(settings);
    return {};
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

}  // namespace

// Built on the first call, which C++ makes thread-safe for a local static. std::mutex is not
// recursive, so a callback run by change_bot_settings must not start another change: its thread
// already holds this lock.
std::mutex& bot_settings_lock() {
  static std::mutex lock;
  return lock;
}

std::string bot_json_text(const BotSettings& settings) { return json::to_json_pretty(settings); }

std::expected<BotSettings, std::string> parse_bot_json(std::string_view text) {
  auto settings = json::from_json<BotSettings>(text);
  if (!settings) return std::unexpected(std::move(settings.error().message));
  // With no older entries there is nothing to merge, and the second parse is spared.
  if (settings->repos.empty() && settings->workers.empty()) return std::move(*settings);
  // An empty projects vector cannot tell a missing member from an empty list, so the text is
  // parsed again for the raw member. With "projects":[] beside a filled repos list, the bot
  // therefore stays without projects.
  auto marker = json::from_json<ProjectMarker>(text);
  if (!marker) return std::unexpected(std::move(marker.error().message));
  if (marker->projects.is_null()) {
    // repos go first, then workers, and an id already present is skipped: repos a, b and workers
    // b, c give a, b, c. Checking against the growing list also drops repeats inside one list.
    for (const auto* legacy : {&settings->repos, &settings->workers}) {
      for (const Grant& grant : *legacy) {
        if (!has_project_grant(settings->projects, grant.id)) settings->projects.push_back(grant);
      }
    }
  }
  // Cleared even when the text had its own projects, so the older entries are not carried into the
  // next write.
  settings->repos.clear();
  settings->workers.clear();
  return std::move(*settings);
}

std::expected<BotSettings, std::string> read_bot_config(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(folder_error(text.error()));
  auto settings = parse_bot_json(*text);
  // parse_bot_json gives the bare JSON message; here it gets the same folder wording as a failed
  // read.
  if (!settings) return std::unexpected(folder_error(settings.error()));
  return settings;
}

std::expected<BotSettings, std::string> read_bot_json(const std::filesystem::path& bot_dir) {
  return read_bot_config(bot_dir / "bot.json");
}

// Takes no lock itself. Code that writes back a record it has read must hold bot_settings_lock
// from before the read, as change_bot_settings does.
std::expected<void, std::string> write_bot_json(const std::filesystem::path& bot_dir, const BotSettings& settings) {
  auto written = write_private(bot_dir / "bot.json", bot_json_text(settings));
  if (!written) return std::unexpected(folder_error(written.error()));
  return {};
}

std::expected<std::filesystem::path, std::string> change_bot_settings(
    const std::filesystem::path& root, std::string_view id,
    const std::function<std::expected<void, std::string>(BotSettings&)>& change) {
  // Taken before the read: with the lock around the write alone, two changes could start from the
  // same old record and the later write would undo the earlier one.
  std::lock_guard held(bot_settings_lock());
  auto folder = existing_bot_dir(root, id);
  if (!folder) return folder;
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The callback edits a local copy, so a refusal after partial edits just drops that copy.
  if (auto changed = change(*settings); !changed) return std::unexpected(std::move(changed.error()));
  if (auto written = write_bot_json(*folder, *settings); !written) return std::unexpected(std::move(written.error()));
  return folder;
}

std::expected<std::vector<Grant>, std::string> load_bot(const std::filesystem::path& root, std::string_view id) {
  auto folder = existing_bot_dir(root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return std::move(settings->projects);
}

std::expected<ApprovalMode, std::string> read_approval_mode(const std::filesystem::path& root, std::string_view id) {
  auto folder = existing_bot_dir(root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return settings->approval_mode;
}

std::expected<BotDetail, std::string> update_bot_setup(const std::filesystem::path& root, std::string_view id,
                                                       const BotSetup& setup) {
  // Checked before the bot is looked up, so a bad value is reported even for an unknown id.
  auto checked = check_bot_setup(setup);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto changed = change_settings_keys(root, id, [&](BotSettings& settings) {
    // The checked values are stored, not those passed in: a model of "  gpt-x  " becomes "gpt-x",
    // and a blank team becomes none.
    settings.provider = checked->provider;
    settings.model = checked->model;
    settings.team = checked->team;
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Runs after the lock is released, so the details may already include a later change from
  // another thread.
  return read_bot_instructions(root, id);
}

std::expected<BotDetail, std::string> update_bot_profile(const std::filesystem::path& root, std::string_view id,
                                                         const BotProfile& profile) {
  auto name = check_bot_name(profile.name);
  if (!name) return std::unexpected(std::move(name.error()));
  // Comes second, so when both fields are bad the name's message is the one returned.
  auto title = check_bot_title(profile.title);
  if (!title) return std::unexpected(std::move(title.error()));
  auto changed = change_settings_keys(root, id, [&](BotSettings& settings) {
    // Changes the member in bot.json and not the id, so the bot stays in the folder it was created
    // in.
    settings.name = *name;
    settings.title = *title;
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return read_bot_instructions(root, id);
}

std::expected<ApprovalMode, std::string> set_approval_mode(const std::filesystem::path& root, std::string_view id,
                                                           ApprovalMode mode) {
  auto changed = change_settings_keys(root, id, [&](BotSettings& settings) { settings.approval_mode = mode; });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return read_approval_mode(root, id);
}

std::expected<void, std::string> set_default_project(const std::filesystem::path& root, std::string_view id,
                                                     const std::optional<std::string>& project_id) {
  // Stored as given, without a look at the granted projects, so a default can be set before its
  // grant.
  return change_settings_keys(root, id, [&](BotSettings& settings) { settings.default_project_id = project_id; });
}

std::expected<void, std::string> add_bot_project(const std::filesystem::path& root, std::string_view id,
                                                 const Grant& grant) {
  return change_settings_keys(root, id, [&](BotSettings& settings) {
    // An id already granted keeps its old name, and the call still succeeds and rewrites the file.
    if (!has_project_grant(settings.projects, grant.id)) settings.projects.push_back(grant);
  });
}

std::expected<void, std::string> remove_bot_project(const std::filesystem::path& root, std::string_view id,
                                                    std::string_view project_id) {
  return change_settings_keys(root, id, [&](BotSettings& settings) {
    // Leaves default_project_id as it is; clearing that takes a call to set_default_project.
    std::erase_if(settings.projects, [&](const Grant& g) { return g.id == project_id; });
  });
}

std::expected<std::vector<std::string>, std::string> append_command_patterns(const std::filesystem::path& root,
                                                                            std::string_view id,
                                                                            const std::vector<std::string>& patterns) {
  std::vector<std::string> left_out;
  auto changed = change_settings_keys(root, id, [&](BotSettings& settings) {
    for (const std::string& pattern : patterns) {
      // Searches the list being extended, so a pattern given twice in one call is also added once.
      if (std::find(settings.commands.begin(), settings.commands.end(), pattern) == settings.commands.end()) {
        settings.commands.push_back(pattern);
      }
    }
    if (settings.commands.size() > kMaxCommandPatterns) {
      // The tail must be copied out before resize drops it. With 49 stored, one known and three
      // new patterns make 52: the last two land in left_out and 50 stay.
      left_out.assign(settings.commands.begin() + kMaxCommandPatterns, settings.commands.end());
      settings.commands.resize(kMaxCommandPatterns);
    }
  });
  // left_out is filled before the write, so it is handed out only once the write has succeeded.
  if (!changed) return std::unexpected(std::move(changed.error()));
  return left_out;
}

std::expected<bool, std::string> add_command_patterns(const std::filesystem::path& root, std::string_view id,
                                                      const std::vector<std::string>& patterns) {
  auto left_out = append_command_patterns(root, id, patterns);
  if (!left_out) return std::unexpected(std::move(left_out.error()));
  return !left_out->empty();
}

std::expected<void, std::string> remove_command_pattern(const std::filesystem::path& root, std::string_view id,
                                                        std::string_view pattern) {
  // Compares whole strings, so the star in "git *" is an ordinary character here. Finding no match
  // is still a success.
  return change_settings_keys(root, id, [&](BotSettings& settings) { std::erase(settings.commands, pattern); });
}

}  // namespace tarn::bots
