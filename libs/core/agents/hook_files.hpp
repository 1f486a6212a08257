#pragma once
// What every agent-settings editor shares: the status record it answers, its
// error, the whole-file read and replace of settings files, and the release
// probe of an agent program.

#include <compare>
#include <expected>
#include <filesystem>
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
  enum class Kind { NoExecutable, NotConfig, Io };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // NotConfig and Io
  std::error_code code;        // Io

  static HookInstallError no_executable() { return {Kind::NoExecutable, {}, {}}; }
  static HookInstallError not_config(std::filesystem::path p) { return {Kind::NotConfig, std::move(p), {}}; }
  static HookInstallError io(std::filesystem::path p, std::error_code c) { return {Kind::Io, std::move(p), c}; }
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

/// Replaces `path` with `bytes`: creates missing parent folders, writes
/// `{name}.tmp` beside it with the target's permission bits (0644 for a new
/// file), and renames it over the target. Fails with the system's error.
std::expected<void, std::error_code> write_settings_file(const std::filesystem::path& path, std::string_view bytes);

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
  static constexpr auto fields = std::tuple{field("state", &T::state), field("configPath", &T::config_path),
                                            field("events", &T::events), field("detail", &T::detail).omit_empty()};
};
