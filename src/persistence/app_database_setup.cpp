#include "persistence/app_database_setup.hpp"

namespace tarn::persistence {

std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> open_app_database_connection(
    const std::filesystem::path& user_home) {
  return quarantine_corrupt_database(app_database_path(application_data_folder(user_home)));
}

std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> setup_shared_app_database(
    StateRegistry& state, const std::filesystem::path& user_home) {
  auto database = open_app_database_connection(user_home);
  if (!database) return database;
  state.manage(*database);
  return state.try_get<AppDatabase>();
}

}  // namespace tarn::persistence
