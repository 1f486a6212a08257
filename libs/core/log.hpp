#pragma once
// The process-wide logging facade: one installed logger, one global maximum
// level. Records below the maximum level are refused before any formatting.

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string_view>

namespace tarn_core::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;   // the module path of the code that logged
  std::string_view message;  // already formatted
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

/// Installs the process-wide logger. Returns false, and drops `logger`, when one
/// is already installed; the first installation lives until the process ends.
bool set_logger(std::unique_ptr<Logger> logger);

/// Sets the global maximum level (Off until a logger is installed).
void set_max_level(Level level);
Level max_level();

/// True when a record of this level would reach the installed logger.
bool would_log(Level level);

/// Hands one formatted record to the installed logger, if any.
void dispatch(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!would_log(level)) {
    return;
  }
  const std::string message = fmt::format(format, std::forward<Args>(args)...);
  dispatch(level, target, message);
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace tarn_core::log
