#pragma once
// The app database steps of setup.

#include <expected>
#include <filesystem>
#include <memory>

#include "base/state_registry.hpp"
#include "persistence/app_database.hpp"

namespace tarn::persistence {

/// Opens one more connection to app.db in the application data folder of
/// `user_home`, moving a file that is not a database, or is damaged, aside
/// first; such a move is logged and added to the registered startup notices.
std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> open_app_database_connection(
    StateRegistry& state, const std::filesystem::path& user_home);

/// Opens the shared connection (the workspace's, the SSH host registry's and
/// the sidebar icons') and registers it as the AppDatabase service.
std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> setup_shared_app_database(
    StateRegistry& state, const std::filesystem::path& user_home);

}  // namespace tarn::persistence
