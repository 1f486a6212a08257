#pragma once
// The checkouts the server prepares for the desktop under
// ".tarn-remote-workspaces" in the account's home: one bare repository per
// origin, shared by a "project" worktree (clone) and one worktree per
// requested branch (bootstrap). A repeated request is answered from what is
// already there, without the network.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote_wire/checkout_record.hpp"
#include "server/checkout_error.hpp"

namespace tarn_server::checkout {

struct CheckoutRequest {
  std::string origin;
  std::optional<std::string> published_base;  // bootstrap only
  std::optional<std::string> expected_base;
  std::optional<std::string> branch;          // bootstrap only
};

/// What decides which origins may be read, and how: the rules of the host,
/// or in tests also a local origin.
struct OriginPolicy {
  bool (*allowed)(std::string_view origin) = nullptr;  // none: `check_origin`
  std::vector<std::string> network_options;            // appended to the hardened options
};

/// Prepares (or finds) the managed worktree and answers its record.
std::expected<remote_wire::RemoteCheckout, CheckoutError> handle_checkout_request(const CheckoutRequest& request,
                                                                                  const OriginPolicy& policy = {});

/// The folder slug of a text: safe characters kept, others "-", trimmed, at
/// most 48 bytes, then "-" and 16 hex digits of the text's SHA-256.
std::string folder_slug(std::string_view text);

/// The project folder of an origin: slug of its name part, "-", 24 hex digits.
std::string project_folder_name(std::string_view origin);

/// Whether `repo` still has exactly the configuration the server gave it.
std::expected<void, CheckoutError> check_repository_config(const std::filesystem::path& repo, std::string_view origin);

}  // namespace tarn_server::checkout
