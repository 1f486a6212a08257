/*
 * Turns the queue file into records and back, with each failure reported as text for the caller.
 * Nothing is cached, so each read sees the file as it stands.
 */
#include "bots/chat/turns_file.hpp"

#include <fmt/format.h>

#include <system_error>

#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {
namespace {

std::string turns_unreadable(std::string_view cause) {
  return fmt::format("the conversation file cannot be read, so it was left as it is: {}", cause);
}

}  // namespace

std::expected<std::vector<TurnRecord>, std::string> read_turns(const std::filesystem::path& thread_dir) {
  const auto path = thread_dir / kTurnsFile;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Only a file that is plainly missing means an empty queue. Any other status problem goes on to
  // the read, which reports it, so a queue that can't be reached is not mistaken for none.
  if (status.type() == std::filesystem::file_type::not_found) return std::vector<TurnRecord>{};
  auto text = read_text_file(path);
  if (!text) return std::unexpected(folder_error(text.error()));
  // Parsing is all or nothing: one bad record refuses the whole list.
  auto turns = tarn_core::json::from_json<std::vector<TurnRecord>>(*text);
  if (!turns) return std::unexpected(turns_unreadable(turns.error().message));
  return std::move(*turns);
}

std::expected<void, std::string> write_turns(const std::filesystem::path& thread_dir,
                                             const std::vector<TurnRecord>& turns) {
  auto written = write_private(thread_dir / kTurnsFile, tarn_core::json::to_json_pretty(turns));
  if (!written) return std::unexpected(folder_error(written.error()));
  return {};
}

}  // namespace tarn::bots
