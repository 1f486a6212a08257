/*
 * Reads the runner owner's permissions as a private file and parses them. Failures come back as
 * fixed sentences, so neither paths nor parser messages reach the caller.
 */
#include "bots/trigger_runtime/trigger_authority.hpp"

#include <sys/stat.h>

#include <utility>

#include "core/private_file.hpp"

namespace tarn::bots::bot_trigger_runtime {

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path) {
  auto read = tarn_core::private_file::read_private_file(path, kPrivateFileLimit);
  if (!read || !*read) return std::unexpected(std::string(kPrivateFileUnreadable));
  return std::move(**read);
}

std::expected<Authority, std::string> load_authority(const std::filesystem::path& bots_folder) {
  const std::filesystem::path path = bots_folder / kAuthorityFile;
  struct stat info {};
  // A file that stat finds but that cannot be read or parsed is an error below, never an empty
  // authority.
  if (::stat(path.c_str(), &info) != 0) return Authority{};
  auto bytes = read_private_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto authority = tarn_core::json::from_json<Authority>(*bytes);
  if (!authority) return std::unexpected(std::string(kAuthorityInvalid));
  return std::move(*authority);
}

}  // namespace tarn::bots::bot_trigger_runtime
