/*
 * Opens app.db through quarantine_corrupt_database and reports a moved file in the log and the
 * startup notices. The shared variant also registers the connection with the state registry.
 */
#include "persistence/app_database_setup.hpp"

#include <fmt/format.h>

#include "base/startup_notices.hpp"
#include "core/log.hpp"

namespace tarn::persistence {

std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> open_app_database_connection(
    StateRegistry& state, const std::filesystem::path& user_home) {
  std::optional<std::filesystem::path> moved_to;
  auto database = quarantine_corrupt_database(app_database_path(application_data_folder(user_home)), &moved_to);
  // Handled before the result is looked at: the move can work and the new open still fail, and the
  // place of the old file must be reported then too.
  if (moved_to) {
    const std::string detail = fmt::format(
        "Its projects, folders and saved terminals could not be read, so Tarn started with an empty one. "
        "The damaged file was kept as {}.",
        moved_to->string());
    tarn_core::log::warn("tarn_ide_lib", "the app database was damaged and was moved aside: {}", moved_to->string());
    // Without registered notices, the log line above is the only report.
    if (auto notices = state.try_get<startup_notices::StartupNotices>()) {
      notices->add({"The app database was damaged", detail});
    }
  }
  return database;
}

std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> setup_shared_app_database(
    StateRegistry& state, const std::filesystem::path& user_home) {
  auto database = open_app_database_connection(state, user_home);
  if (!database) return database;
  state.manage(*database);
  return state.try_get<AppDatabase>();
}

}  // namespace tarn::persistence
