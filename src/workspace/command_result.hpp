#pragma once
// What the workspace's command bodies answer, and the one way a store
// failure becomes that answer.

#include <expected>
#include <type_traits>
#include <utility>

#include "error/app_error.hpp"
#include "workspace/workspace_store.hpp"

namespace tarn::workspace::workspace_commands {

template <typename T>
using Result = std::expected<T, error::AppError>;

/// The store's value, or its database failure as an AppError.
template <typename T>
Result<T> from_store(app_database::StoreResult<T> result) {
  if (!result) return std::unexpected(error::AppError(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace tarn::workspace::workspace_commands
