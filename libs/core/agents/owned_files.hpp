#pragma once
// Files Tarn writes whole into an agent's folders without a marker line of
// their own to prove it (the `tarn` skill, Codex's rules file): the ownership
// record keeps the digest of what Tarn wrote, so that only Tarn's file is
// replaced and only Tarn's unchanged file is deleted.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/agents/hook_files.hpp"

namespace tarn_core::agents::owned_files {

/// Writes `bytes` as `path` and records their digest under that path. A file
/// already there is replaced only when it is Tarn's: it holds what the record
/// says Tarn wrote, or `is_tarns` accepts its text (Tarn's text from before
/// the record). Fails with NotConfig (the user's file is left as it is),
/// ReadOnly, Changed or Io.
std::expected<void, HookInstallError> write(const std::filesystem::path& ownership_path,
                                            const std::filesystem::path& path, std::string_view bytes,
                                            const std::function<bool(std::string_view)>& is_tarns);

/// Deletes `path` when it still holds what Tarn wrote: the bytes whose digest
/// the record keeps, or `current`, the text Tarn writes now. Any other file
/// stays; the record of the path is dropped either way. Answers whether a file
/// was deleted. Fails with ReadOnly, Changed or Io.
std::expected<bool, HookInstallError> remove(const std::filesystem::path& ownership_path,
                                             const std::filesystem::path& path,
                                             const std::optional<std::string>& current);

}  // namespace tarn_core::agents::owned_files
