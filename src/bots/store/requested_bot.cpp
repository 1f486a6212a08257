/*
 * Turns a request's id and a form into a bot folder on disk. The id gives the folder name, so a
 * repeated request finds the folder of the first one and answers from its stored settings.
 * Otherwise the execution policy is set first, the files are written into a temporary folder
 * beside the final one, and a rename publishes them. A failure after the policy step goes through
 * roll_back, which takes back both the folder and the policy entry.
 */
#include "bots/store/requested_bot.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "bots/store/bot_access.hpp"
#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_setup_check.hpp"
#include "bots/store/execution_policy.hpp"
#include "core/folder_removal.hpp"
#include "core/log.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "requested-";

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Removes a half-built folder and the policy entry given for it; the caller reports the first failure.
void roll_back(const fs::path& root, const std::string& temp, const std::string& id) {
  // An empty name means mkdtemp made no folder, so only the policy entry is left to take back.
  if (!temp.empty()) {
    tarn_core::UniqueFd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) (void)tarn_core::remove_entry_tree(parent.get(), temp);
  }
  if (auto forgot = forget_bot(root, id); !forgot) {
    tarn_core::log::warn("bots", "could not remove a bot's execution policy: {}", forgot.error());
  }
}

}  // namespace

std::optional<std::string> requested_bot_folder_name(std::string_view request_id) {
  if (request_id.size() != 36) return std::nullopt;
  std::string name(kFolderPrefix);
  for (std::size_t at = 0; at < request_id.size(); ++at) {
    const char c = request_id[at];
    // A UUID has its hyphens at these four places of its 36 characters. With hex digits required
    // everywhere else, the name can hold no slash or dot.
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (c != '-') return std::nullopt;
      name.push_back(c);
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      name.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      // Upper case is folded, so both spellings of one UUID lead to the same folder: 'B' - 'A' +
      // 'a' gives 'b'.
      name.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      return std::nullopt;
    }
  }
  return name;
}

std::expected<BotSummary, std::string> create_requested_bot(const fs::path& root, std::string_view request_id,
                                                            const NewBot& form) {
  auto named = requested_bot_folder_name(request_id);
  if (!named) return std::unexpected(std::string(kNoWaitingRequest));
  const std::string& id = *named;
  auto settings = validate_bot_setup(form);
  if (!settings) return std::unexpected(std::move(settings.error()));

  std::error_code ec;
  if (fs::status(root / id, ec).type() != fs::file_type::not_found && !ec) {
    // Applied before: the same request answers the bot it made.
    auto folder = existing_bot_dir(root, id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto stored = read_bot_json(*folder);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return bot_summary(id, *stored);
  }

  if (auto policy = set_new_bot_policy(root, id); !policy) return std::unexpected(folder_error(policy.error()));
  // The temporary folder sits in the same root, so the later rename does not have to cross file
  // systems. mkdtemp overwrites the six X in place, which is why the path is a mutable string.
  std::string temp_path = (root / ".new-bot-XXXXXX").string();
  if (::mkdtemp(temp_path.data()) == nullptr) {
    // Kept before roll_back, whose own system calls can change errno.
    const int error = errno;
    roll_back(root, {}, id);
    return std::unexpected(folder_error(errno_text(error)));
  }
  const fs::path temp(temp_path);
  const std::string temp_name = temp.filename().string();
  std::expected<void, std::string> built = write_private(temp / "INSTRUCTIONS.md", form.instructions);
  if (built) {
    if (auto json = write_bot_json(temp, *settings); !json) {
      // The prefix is cut off here because the shared failure exit below passes the text through
      // folder_error.
      built = std::unexpected(json.error().substr(kFolderErrorPrefix.size()));
    }
  }
  // Last step on purpose: until the rename, nothing stands under the bot's id, and a failed write
  // skips it.
  if (built && std::rename(temp.c_str(), (root / id).c_str()) != 0) built = std::unexpected(errno_text(errno));
  if (!built) {
    roll_back(root, temp_name, id);
    return std::unexpected(folder_error(built.error()));
  }
  return bot_summary(id, *settings);
}

}  // namespace tarn::bots
