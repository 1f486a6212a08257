/*
 * Decides whether a file on disk is Tarn's before replacing or deleting it, by comparing its text
 * and its SHA-256 digest with the ownership record. Both operations look up the digest once, then
 * read, judge and change the file inside a retried step, and touch the record only after that step
 * has succeeded. A failure there leaves the record as it was.
 */
#include "core/agents/owned_files.hpp"

#include "core/agents/hook_targets.hpp"

namespace tarn_core::agents::owned_files {
namespace {

std::optional<std::string> recorded_digest(const std::filesystem::path& ownership_path,
                                           const std::filesystem::path& path) {
  auto record = ownership::load(ownership_path);
  auto it = record.find(path.string());
  return it == record.end() ? std::nullopt : it->second.sha256;
}

}  // namespace

std::expected<void, HookInstallError> write(const std::filesystem::path& ownership_path,
                                            const std::filesystem::path& path, std::string_view bytes,
                                            const std::function<bool(std::string_view)>& is_tarns) {
  const std::optional<std::string> recorded = recorded_digest(ownership_path, path);
  auto written = hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    auto file = hook_files::read_settings_file(path);
    if (!file) return std::unexpected(file.error());
    // The order matters: a missing file passes first, so the later tests can read the text. A file
    // that already equals bytes passes too, which lets a call succeed after an earlier one wrote
    // the file but failed to save the record.
    const bool tarns = !file->text || *file->text == bytes || is_tarns(*file->text) ||
                       (recorded && hook_files::sha256_hex(*file->text) == *recorded);
    if (!tarns) return std::unexpected(HookInstallError::not_config(path));
    // A missing file has no text and so never equals bytes, not even empty ones; it goes on to be
    // written.
    if (file->text == bytes) return {};
    return hook_files::replace_settings_file(*file, bytes);
  });
  if (!written) return written;
  const std::string digest = hook_files::sha256_hex(bytes);
  if (recorded == digest) return {};  // already recorded: a refresh at start leaves the record alone
  return ownership::save(ownership_path, path, Owned{{}, {}, digest});
}

std::expected<bool, HookInstallError> remove(const std::filesystem::path& ownership_path,
                                             const std::filesystem::path& path,
                                             const std::optional<std::string>& current) {
  const std::optional<std::string> recorded = recorded_digest(ownership_path, path);
  auto removed = hook_files::retry_on_change([&]() -> std::expected<bool, HookInstallError> {
    auto file = hook_files::read_settings_file(path);
    if (!file) return std::unexpected(file.error());
    if (!file->text) return false;
    // Without a current text the first test is false, and the digest alone decides.
    const bool tarns = *file->text == current || (recorded && hook_files::sha256_hex(*file->text) == *recorded);
    if (!tarns) return false;
    if (auto gone = hook_files::remove_settings_file(*file); !gone) return std::unexpected(gone.error());
    return true;
  });
  if (!removed) return removed;
  // Reached also when the file was missing or had been edited, so a stale digest does not outlive
  // the removal.
  if (recorded) {
    if (auto saved = ownership::save(ownership_path, path, Owned{}); !saved) return std::unexpected(saved.error());
  }
  return removed;
}

}  // namespace tarn_core::agents::owned_files
