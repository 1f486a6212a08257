#pragma once
// What the window shell offers the backend for a restart: the desktop ends as
// a quit does, exit steps included, and then starts another program.

#include <filesystem>

namespace tarn {

class AppRestart {
 public:
  virtual ~AppRestart() = default;
  /// Ends the desktop; once its exit steps ran, `program` starts with no
  /// arguments and this process exits with code 0. When it cannot start,
  /// the running executable starts instead.
  virtual void restart_into(std::filesystem::path program) = 0;
};

}  // namespace tarn
