#pragma once
// What a folder must be before a command may run isolated in it: the exact
// registered directory, with no mount, special file or outside hard link
// inside it that the sandbox would carry in.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::isolation {

/// The canonical form of `folder` when it is that directory exactly (no link,
/// "." or ".." on the way, not "/"); else the refusal the caller shows.
std::expected<std::filesystem::path, std::string> exact_folder(const std::filesystem::path& folder);

/// The mount points of a mountinfo text, the kernel's octal escapes undone.
std::vector<std::filesystem::path> mount_points(std::string_view mountinfo);

/// Refuses a `folder` that holds a mount below it; the folder may be a mount itself.
std::expected<void, std::string> check_no_inner_mount(const std::filesystem::path& folder, std::string_view mountinfo);

/// Walks `folder` (its top-level ".git" skipped, links not followed) and
/// refuses special files, hard links to files outside it, and more than
/// `max_entries` entries.
std::expected<void, std::string> check_contents(const std::filesystem::path& folder, std::size_t max_entries = 150'000);

}  // namespace tarn::bots::isolation
