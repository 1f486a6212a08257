#pragma once
// Brings an app database up to the schema this build writes, one committed
// step per version, and refuses one written by a newer build.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/sqlite.hpp"

namespace tarn::persistence {

/// Why the schema could not be brought up to date.
struct MigrationError {
  enum class Kind { SchemaTooNew, Failed, ReadVersion };
  Kind kind = Kind::Failed;
  std::uint32_t found = 0;      // SchemaTooNew: the stored version
  std::uint32_t supported = 0;  // SchemaTooNew: the highest this build accepts
  std::uint32_t version = 0;    // Failed: the step that failed
  tarn_core::sqlite::Error source;  // Failed, ReadVersion
};

/// The English message of a migration error.
std::string fmt_migration_error(const MigrationError& error);

/// Sets PRAGMA user_version to `version`.
tarn_core::sqlite::Result<void> set_user_version(tarn_core::sqlite::Connection& connection, std::uint32_t version);

/// Runs one step's `batch` and sets the version to `version`, in one
/// transaction; on failure it is rolled back and SQLite's error returned.
tarn_core::sqlite::Result<void> apply_migration(tarn_core::sqlite::Connection& connection, std::uint32_t version,
                                                std::string_view batch);

/// Applies every missing step in order. Fails, writing nothing, when the
/// version cannot be read or is newer than this build; a failing step keeps
/// the steps before it and reports its own version.
std::expected<void, MigrationError> migrate(tarn_core::sqlite::Connection& connection);

}  // namespace tarn::persistence
