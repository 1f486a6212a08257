/*
 * Reads a regular file whole into a string, turning a missing path, a folder or a stream that will
 * not open into an empty optional.
 */
#include "core/file_text.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tarn_core {

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace tarn_core
