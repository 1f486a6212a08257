#pragma once
// The workspace's failures that are not AppError variants of their own.

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "workspace/linked_folder_error.hpp"

namespace tarn::workspace {

/// An SSH registry or target refusal: kind internal, "background task failed: {}".
error::AppError remote_failure(std::string text);

}  // namespace tarn::workspace
