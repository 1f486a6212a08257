#pragma once
// The desktop's one plain-text log, logs/tarn.log under the home folder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "core/log.hpp"

namespace tarn {

/// A tarn.log larger than this is moved aside to tarn.1.log at start-up.
inline constexpr std::uintmax_t kLogRotationBytes = 5'242'880;

/// One log line, "2025-03-07T09:05:31.042Z WARN  a::b: x\n".
std::string format_log_line(const tarn_core::log::Record& record, std::chrono::system_clock::time_point when);

/// Writes every Info-or-above record as one line with a single write(2).
class FileLogger final : public tarn_core::log::Logger {
 public:
  explicit FileLogger(int fd) : fd_(fd) {}
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(tarn_core::log::Level level, std::string_view target) const override;
  void log(const tarn_core::log::Record& record) override;
  void flush() override {}

 private:
  std::mutex mutex_;
  int fd_;
};

/// Creates `<home>/logs`, moves an oversized tarn.log aside, opens tarn.log
/// for appending (mode 0600) and installs it as the process logger. Succeeds
/// without change when a logger is already installed; otherwise returns the
/// error of the step that failed.
std::expected<void, std::error_code> open_app_log(const std::filesystem::path& home);

}  // namespace tarn
