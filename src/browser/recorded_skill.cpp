/*
 * Turns a name, a description and a body of steps into one SKILL.md and has a bot store install
 * it. The store, the bot's folder and the draft text are checked in that order, and only then is a
 * file written. It goes into a staging folder under the bot's own folder, the store is handed that
 * folder, and the result is kept while the folder is removed. Refusals of the bot or the draft
 * come back as InvalidBot, disk errors as FileSystem.
 */
#include "browser/recorded_skill.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {

namespace fs = std::filesystem;
namespace text = tarn_core::text;
using error::IpcError;
using error::IpcErrorKind;

namespace {

constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxDescriptionChars = 1024;
constexpr std::size_t kMaxBodyBytes = 65536;

bool skill_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

IpcError bot_refusal(std::string message) { return IpcError{IpcErrorKind::InvalidBot, std::move(message)}; }

IpcError not_written(const std::error_code& error) {
  return IpcError{IpcErrorKind::FileSystem, "the skill draft could not be written: " + error.message()};
}

// Replaces whatever the file held. An empty error code means every byte was written and the close
// succeeded.
std::error_code write_whole_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code failed;
  while (!content.empty()) {
    // A write may take fewer bytes than asked, so the part taken is cut off the front and the loop
    // goes on with the rest. EINTR means a signal came first, and the same bytes are tried again.
    const ssize_t wrote = ::write(fd, content.data(), content.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      failed = {errno, std::generic_category()};
      break;
    }
    content.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Some file systems report a failed write only at close. An earlier write error is kept, since
  // it is the first cause.
  if (::close(fd) != 0 && !failed) failed = {errno, std::generic_category()};
  return failed;
}

}  // namespace

std::string skill_file_text(std::string_view name, std::string_view description, std::string_view body) {
  std::string file = "---\nname: ";
  // The name goes in without quotes, so callers must have passed it through check_skill_draft: a
  // line break in it would end the header line early.
  file += name;
  file += "\ndescription: ";
  // Quoting as JSON keeps the description on one line: quotes and line breaks in it are escaped.
  tarn_core::json::write_string(file, text::trim_unicode(description));
  file += "\n---\n";
  file += body;
  return file;
}

std::optional<std::string> check_skill_draft(std::string_view name, std::string_view description,
                                             std::string_view body) {
  // Bytes count as characters here because the allowed ones are all ASCII.
  if (name.empty() || name.size() > kMaxNameChars || !std::ranges::all_of(name, skill_name_char)) {
    return "a skill name is lowercase letters, digits and hyphens, up to 64 characters";
  }
  // The limit applies after trimming and in characters, so 1024 letters between spaces pass. The
  // body is limited in bytes, untrimmed.
  const std::size_t described = text::char_count(text::trim_unicode(description));
  if (described < 1 || described > kMaxDescriptionChars) return "a skill needs a description of 1 to 1024 characters";
  if (text::trim_unicode(body).empty() || body.size() > kMaxBodyBytes) return "the steps are empty or longer than 64 KB";
  return std::nullopt;
}

std::string staging_folder_name(std::string_view bot, std::chrono::system_clock::time_point now) {
  // A clock set before 1970 counts as 0, which keeps a second minus sign out of the name.
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return std::string(bot) + "-" + std::to_string(since < 0 ? 0 : since);
}

std::expected<std::vector<BotSkill>, IpcError> install_recorded_skill(const BotSkillStore* store,
                                                                     std::string_view bot, std::string_view name,
                                                                     std::string_view description,
                                                                     std::string_view body) {
  if (store == nullptr) return std::unexpected(bot_refusal(std::string(kNoSuchBot)));
  auto bot_dir = store->existing_bot_dir(bot);
  if (!bot_dir) return std::unexpected(bot_refusal(std::move(bot_dir.error())));
  if (auto fault = check_skill_draft(name, description, body)) return std::unexpected(bot_refusal(std::move(*fault)));

  const fs::path staging = *bot_dir / ".skill-drafts" / staging_folder_name(bot, std::chrono::system_clock::now());
  std::error_code made;
  fs::create_directories(staging, made);
  if (made) return std::unexpected(not_written(made));
  std::expected<std::vector<BotSkill>, IpcError> installed;
  // A set error code is the failure, so this first branch is the failed write and the store is
  // asked only after a complete one.
  if (auto wrote = write_whole_file(staging / "SKILL.md", skill_file_text(name, description, body))) {
    installed = std::unexpected(not_written(wrote));
  } else if (auto skills = store->add_skill_folder(*bot_dir, staging)) {
    installed = std::move(*skills);
  } else {
    installed = std::unexpected(bot_refusal(std::move(skills.error())));
  }
  std::error_code ignored;
  // A failed removal must not replace the outcome of the installation, so its error is dropped.
  fs::remove_all(staging, ignored);
  return installed;
}

}  // namespace tarn::browser
