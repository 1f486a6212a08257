#pragma once
// Whether a host path is the root of a git checkout, and its record.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_wire/checkout_record.hpp"
#include "server/checkout_error.hpp"

namespace tarn_server::checkout {

struct CheckoutRoot {
  std::string path;
  std::string git_common_dir;
  std::string git_identity;  // "{device}:{inode}" of the common folder
};

/// Of an absolute canonical path: it must be the top of its checkout; the
/// common git folder resolved (a directory) and its identity.
std::expected<CheckoutRoot, CheckoutError> checkout_root(const std::filesystem::path& path);

/// Checks and resolves `path` and reads its checkout record.
std::expected<remote_wire::RemoteCheckout, CheckoutError> absolute_remote_path(std::string_view path);

/// {path, gitCommonDir, gitIdentity, branch, head} in that order.
tarn_core::json::Value checkout_json(const remote_wire::RemoteCheckout& checkout);

}  // namespace tarn_server::checkout
