#pragma once
// File writing shared by the build-time tools.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarn::shell::tools {

/// Writes `text` to `path` unless the file already holds exactly it, so an
/// unchanged output keeps its time stamp and nothing rebuilds. False when
/// the write fails.
inline bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text) {
      return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace tarn::shell::tools
