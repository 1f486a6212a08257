#pragma once
// Where the browser engine lives under the home folder, whether the one that
// is there can be used, how its files are removed, and the error of every
// engine operation.
//
//   <home>/engine/release-<version>/{tarn-browser-host, engine.json}
//   <home>/engine/current -> release-<version>   (a relative link)
//   <home>/engine/downloads/                      (kept)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "core/json_record.hpp"
#include "error/ipc_error.hpp"

namespace tarn::browser {

/// The browser host protocol this program speaks; an engine is usable only when it says the same.
inline constexpr std::uint32_t ENGINE_PROTOCOL = 3;

/// "engine" in the home folder.
std::filesystem::path engine_dir(const std::filesystem::path& home);
/// "current" in the engine folder: the link to the active release.
std::filesystem::path current_dir(const std::filesystem::path& home);
/// "tarn-browser-host" inside "current".
std::filesystem::path host_program_path(const std::filesystem::path& home);

/// "engine.json", the engine's own description.
struct Info {
  std::optional<std::string> version;
  std::optional<std::uint32_t> protocol;
};

enum class EngineState { Missing, Ready, Outdated };

struct EngineStatus {
  EngineState state = EngineState::Missing;
  std::optional<std::string> version;
  std::string path;  // the host program's, whether or not it exists
  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

/// Never fails: no host program is Missing; an unreadable, malformed or
/// other-protocol "engine.json" is Outdated. Read afresh on every call.
EngineStatus engine_status(const std::filesystem::path& home);

/// Removes "current" (the link itself, never its target), every "release-"
/// folder and "previous-current"; keeps the engine folder, "downloads" and
/// "current.new". Stops at the first failure; what is gone already is no failure.
std::expected<void, std::error_code> remove_engine_files(const std::filesystem::path& home);

namespace engine_error {
struct Unreachable {
  std::string address;
  std::string detail;
  /// No connection was made at all: the name did not resolve or nothing answered.
  bool no_connection = false;
};
struct ManifestUnusable {
  std::string detail;
};
struct NotSigned {
  std::string detail;
};
struct WrongPlatform {
  std::string published;
  std::string here;
};
struct WrongProtocol {
  std::uint32_t published = 0;
  std::uint32_t spoken = 0;
};
struct ChecksumMismatch {};
struct UnsafeArchive {
  std::string detail;
};
struct IncompleteArchive {
  std::string detail;
};
struct Busy {};
struct Cancelled {};
/// This computer is not one the engine is built for.
struct Unsupported {};
/// Every file-system failure of the engine code, reads included.
struct WriteFailed {
  std::string path;
  std::error_code error;
};
}  // namespace engine_error

/// The one error of every engine operation.
struct EngineError
    : std::variant<engine_error::Unreachable, engine_error::ManifestUnusable, engine_error::NotSigned,
                   engine_error::WrongPlatform, engine_error::WrongProtocol, engine_error::ChecksumMismatch,
                   engine_error::UnsafeArchive, engine_error::IncompleteArchive, engine_error::Busy,
                   engine_error::Cancelled, engine_error::Unsupported, engine_error::WriteFailed> {
  using variant::variant;
};

/// The error's sentence: lower case, no full stop.
std::string engine_error_message(const EngineError& error);
/// Kind browser, with the error's sentence.
error::IpcError to_ipc_error(const EngineError& error);

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::Info> {
  using T = tarn::browser::Info;
  static constexpr std::string_view name = "Info";
  static constexpr auto fields = std::tuple{field("version", &T::version).defaulted(),
                                            field("protocol", &T::protocol).defaulted()};
};
template <>
struct tarn_core::json::Mapping<tarn::browser::EngineState> {
  using E = tarn::browser::EngineState;
  static constexpr std::string_view name = "EngineState";
  static constexpr auto names = enum_names<E>({
      {E::Missing, "missing"},
      {E::Ready, "ready", "There, and speaking the protocol this app speaks."},
      {E::Outdated, "outdated", "There, but built for another protocol: it has to be installed again."},
  });
};
template <>
struct tarn_core::json::Mapping<tarn::browser::EngineStatus> {
  using T = tarn::browser::EngineStatus;
  static constexpr std::string_view name = "EngineStatus";
  static constexpr auto fields = std::tuple{
      field("state", &T::state),
      field("version", &T::version).doc("Which build is installed, when it says."),
      field("path", &T::path).doc("Where the host program is, or would be."),
  };
};
