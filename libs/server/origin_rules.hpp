#pragma once
// Which Git origins a managed checkout may be filled from: a direct HTTPS or
// SSH origin without embedded credentials, checked before git sees it.

#include <string_view>

namespace tarn_server::checkout {

/// An "https://" or "ssh://" URL or the short "user@host:path" form that the
/// rules accept.
bool check_origin(std::string_view origin);

/// Not empty, no leading "-", only ASCII letters, digits, ".", "_" and "-".
bool valid_ssh_user(std::string_view user);
/// A bracketed IPv6 address, or a name of ASCII letters, digits, ".", "_", "-"
/// with at least one letter or digit, not beginning with "-".
bool valid_host(std::string_view host);
/// Letters, digits and "+-./_~" only; some non-empty piece; no "." or ".." piece.
bool valid_origin_path(std::string_view path);

}  // namespace tarn_server::checkout
