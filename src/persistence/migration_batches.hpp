#pragma once
// The SQL of the app database's schema steps, step 1 first.

#include <array>
#include <string_view>

namespace tarn::persistence {

/// The schema version this build writes and the highest it accepts.
inline constexpr unsigned kSchemaVersion = 25;

/// The batch of each step: index 0 holds step 1.
const std::array<std::string_view, kSchemaVersion>& migration_batches();

/// The text of step 23, which creates the SSH host registry tables.
std::string_view host_registry_batch();

/// The text of step 24, which adds the work-history tables and columns.
std::string_view work_history_batch();

}  // namespace tarn::persistence
