#pragma once
// Which of the shell's built-in operations a page may call. Pages served from
// the asset table in the main window or a browser window get every granted
// operation; nothing else gets any. The program's own commands are not here.

#include <span>
#include <string>
#include <string_view>
#include <expected>

namespace tarn::shell {

/// The granted operations, "area.operation", sorted.
std::span<const std::string_view> granted_operations();

/// Succeeds when `operation` is granted and the page is ours (`from_assets`)
/// in an app window; otherwise fails with a sentence naming the operation.
std::expected<void, std::string> check_grant(std::string_view operation, std::string_view window_label,
                                             bool from_assets);

}  // namespace tarn::shell
