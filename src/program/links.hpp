#pragma once
// The `open_link` command: hands an https link to the user's default web
// browser through the desktop's opener programs.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::links {

/// True for a text that begins with exactly "https://", has at least one
/// character after it, and holds no white-space or control character.
bool is_openable_link(std::string_view text);

/// An opener program: its argv, to which the link is appended.
using OpenerArgv = std::span<const std::string_view>;

/// Opens `url` with the first of `openers` that starts, waiting for it to end.
/// Fails with InvalidLink for a text that is not openable, or with OpenLink
/// when that opener exits with a failure or none can be started.
std::expected<void, error::AppError> open_link_with(std::string_view url, std::span<const OpenerArgv> openers);

/// The job of `open_link`: `open_link_with` and the desktop's openers
/// (xdg-open, then gio open). Runs on the blocking pool.
std::expected<void, error::AppError> open_link_blocking(std::string url);

/// The command list entry of `open_link`.
extern const ipc::CommandEntry kOpenLinkCommand;

}  // namespace tarn::links
