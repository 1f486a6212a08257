#pragma once
// What every agent-settings editor shares: the status record it answers, its
// error, the whole-file read and checked replace of settings files, and the
// release probe of an agent program.

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn_core::agents {

enum class HookInstallState { NotInstalled, Partial, Installed, Error };

/// How far Tarn's entries are in place for one agent, and in which file.
struct HookInstallStatus {
  HookInstallState state = HookInstallState::NotInstalled;
  std::string config_path;
  std::vector<std::string> events;
  std::optional<std::string> detail;
};

/// The error of every settings edit; `message()` is what the user reads.
struct HookInstallError {
  enum class Kind { NoExecutable, NotConfig, Io, ReadOnly, Changed };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // every kind but NoExecutable
  std::error_code code;        // Io

  static HookInstallError no_executable() { return {Kind::NoExecutable, {}, {}}; }
  static HookInstallError not_config(std::filesystem::path p) { return {Kind::NotConfig, std::move(p), {}}; }
  static HookInstallError io(std::filesystem::path p, std::error_code c) { return {Kind::Io, std::move(p), c}; }
  static HookInstallError read_only(std::filesystem::path p) { return {Kind::ReadOnly, std::move(p), {}}; }
  static HookInstallError changed(std::filesystem::path p) { return {Kind::Changed, std::move(p), {}}; }
  std::string message() const;
};

/// A release read from `--version`, compared as major, minor, patch.
struct AgentVersion {
  unsigned major = 0, minor = 0, patch = 0;
  auto operator<=>(const AgentVersion&) const = default;
};

namespace hook_files {

/// The whole file, none when it does not exist; any other failure is the
/// system's error.
std::expected<std::optional<std::string>, std::error_code> read_optional_file(const std::filesystem::path& path);

/// Which file a read found: a rewrite or a swap changes it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

/// A settings file as it was read, so that its replacement can tell whether
/// another program changed it in between.
struct SettingsFile {
  std::filesystem::path path;       // as named; a link is read through
  std::optional<std::string> text;  // none when there is no file
  std::optional<FileStamp> stamp;   // with the text
};

/// Reads `path` through any link; a missing file has no text. Any other
/// failure is Io.
std::expected<SettingsFile, HookInstallError> read_settings_file(const std::filesystem::path& path);

/// Replaces the file read as `read` with `bytes`, at the file its link leads
/// to, so the link stays a link: creates missing parent folders, writes a
/// temporary file beside it with its permission bits (the default under the
/// file-creation mask for a new file), and swaps it in for the file only when
/// the file still is what was read (the same file, size, time and bytes, or
/// still missing), putting back a save that slipped in before the swap. Fails
/// with ReadOnly (no write permission for the user; the file is left alone),
/// Changed (the other writer's file is kept) or Io.
std::expected<void, HookInstallError> replace_settings_file(const SettingsFile& read, std::string_view bytes);

/// Deletes the file read as `read` (a link itself, not what it leads to) when
/// it still is what was read; missing is success. Fails with ReadOnly, Changed
/// or Io, the file then left alone.
std::expected<void, HookInstallError> remove_settings_file(const SettingsFile& read);

/// Runs `edit`, one read, edit and replace of settings files, again on what
/// is there now while it fails with Changed, three times in all; the last
/// result is answered.
template <typename Edit>
auto retry_on_change(Edit&& edit) -> decltype(edit()) {
  for (int attempt = 1;; ++attempt) {
    auto result = edit();
    if (result || result.error().kind != HookInstallError::Kind::Changed || attempt == 3) return result;
  }
}

/// For tests that play a second writer: `hook` runs in every replacement
/// once the new content is ready and the file was checked, just before it is
/// replaced, and in every removal just before the file is checked. An empty
/// one takes it away.
void set_replace_hook(std::function<void(const std::filesystem::path&)> hook);

/// The lowercase hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);
/// The lowercase hex SHA-256 of the file's bytes, read in pieces; else the system's reason it could not be read.
std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& file);

/// The first run of digits and dots in `text` that is exactly three numbers.
std::optional<AgentVersion> parse_version(std::string_view text);

/// Runs `program --version` (3 s limit) and reads its release; none when it
/// is not on PATH, cannot start, times out or prints no release. A program is
/// probed again only once its file on PATH changed (an update, another one
/// first on PATH).
std::optional<AgentVersion> agent_version(std::string_view program);

/// Forgets the cached probes.
void forget_agent_versions();

/// Structural JSON equality: objects compare by members regardless of order.
bool same_json(const json::Value& a, const json::Value& b);

/// `value` written with an indent of two and one final line break.
std::string pretty_document(const json::Value& value);

}  // namespace hook_files
}  // namespace tarn_core::agents

template <>
struct tarn_core::json::Mapping<tarn_core::agents::HookInstallState> {
  static constexpr std::string_view name = "HookInstallState";
  static constexpr auto names = enum_names<tarn_core::agents::HookInstallState>(
      {{tarn_core::agents::HookInstallState::NotInstalled, "notInstalled"},
       {tarn_core::agents::HookInstallState::Partial, "partial"},
       {tarn_core::agents::HookInstallState::Installed, "installed"},
       {tarn_core::agents::HookInstallState::Error, "error"}});
};

template <>
struct tarn_core::json::Mapping<tarn_core::agents::HookInstallStatus> {
  using T = tarn_core::agents::HookInstallStatus;
  static constexpr std::string_view name = "HookInstallStatus";
  static constexpr std::string_view doc = "The state of Tarn's hook entries in one agent's own settings.";
  static constexpr auto fields = std::tuple{
      field("state", &T::state).doc("How far the hooks are in."),
      field("configPath", &T::config_path).doc("The file Tarn changes for this agent."),
      field("events", &T::events).doc("The hook events Tarn listens to."),
      field("detail", &T::detail).omit_empty().doc("A further explanation, left out when there is none."),
  };
};
