/*
 * Turns log records into UTC text lines appended to one file. open_app_log prepares the folder and
 * file and hands the descriptor to a FileLogger, which owns it and closes it when destroyed. Each
 * accepted record is formatted before the lock is taken and written under it, so formatting does
 * not hold up other threads and their lines do not mix.
 */
#include "base/app_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/write_all.hpp"

namespace tarn {
namespace fs = std::filesystem;
using tarn_core::log::Level;

namespace {

using tarn_core::write_all;

// Names are padded to five characters so that the targets line up.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "     ";
}

}  // namespace

std::string format_log_line(const tarn_core::log::Record& record, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
  // 1042 ms since the epoch gives second 1 here and .042 in the line below.
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // tm_year counts from 1900 and tm_mon from 0: March 2025 arrives as 125 and 2.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {} {}: {}\n", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis % 1000, level_name(record.level),
                     record.target, record.message);
}

FileLogger::~FileLogger() { ::close(fd_); }

bool FileLogger::enabled(Level level, std::string_view) const {
  return level == Level::Error || level == Level::Warn || level == Level::Info;
}

void FileLogger::log(const tarn_core::log::Record& record) {
  if (!enabled(record.level, record.target)) {
    return;
  }
  const std::string line = format_log_line(record, std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  write_all(fd_, line);  // a failed write loses the line; later lines try again
}

std::expected<void, std::error_code> open_app_log(const fs::path& home) {
  const fs::path folder = home / "logs";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return std::unexpected(error);
  }
  const fs::path file = folder / "tarn.log";
  std::error_code size_error;
  const auto size = fs::file_size(file, size_error);
  // A missing file sets size_error, so a first start skips the rotation instead of failing. The
  // rename replaces an existing tarn.1.log.
  if (!size_error && size > kLogRotationBytes) {
    fs::rename(file, folder / "tarn.1.log", error);
    if (error) {
      return std::unexpected(error);
    }
  }
  // Private: lines carry paths and names other users should not read.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  // When a logger is already installed, the new FileLogger is dropped, which closes fd, and the
  // level is left alone.
  if (tarn_core::log::set_logger(std::make_unique<FileLogger>(fd))) {
    tarn_core::log::set_max_level(Level::Info);
  }
  return {};
}

}  // namespace tarn
