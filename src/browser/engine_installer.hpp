#pragma once
// Installs the browser engine: the signed manifest's archive is downloaded
// while it is hashed, checked against its SHA-256, unpacked into a staging
// folder under strict rules, checked, and made the active engine by one
// rename of the link "current". Progress goes to a callback.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/http_exchange.hpp"
#include "browser/engine_files.hpp"
#include "core/json_record.hpp"

namespace tarn::browser {

enum class EnginePhase { Downloading, Verifying, Unpacking, Done };

struct EngineProgress {
  EnginePhase phase = EnginePhase::Downloading;
  std::uint32_t received = 0;
  std::uint32_t total = 0;
  friend bool operator==(const EngineProgress&, const EngineProgress&) = default;
};

using EngineProgressFn = std::function<void(const EngineProgress&)>;

/// How long one request may take.
struct HttpLimits {
  /// The whole request, connecting included.
  std::chrono::seconds deadline{30};
  /// An answer slower than `slowest` bytes a second over `slow_for` is given up.
  std::uint64_t slowest = 1;
  std::chrono::seconds slow_for{60};
};

/// How long the parts of an install may take: a server that trickles them
/// must not hold the install (and the guard against a second one) for ever.
struct EngineLimits {
  /// The manifest and its signature, each.
  HttpLimits manifest{.deadline = std::chrono::seconds(30)};
  /// The archive (about 140 MB): an hour in all, and never a minute below 4 KiB a second.
  HttpLimits archive{.deadline = std::chrono::hours(1), .slowest = 4096};
};

struct EngineInstall {
  std::filesystem::path home;
  std::string manifest_address;
  /// Base64 of the minisign public-key file the manifest must be signed with.
  std::optional<std::string> public_key;
  /// Also reinstalls the version that is there.
  bool force = false;
  /// While it answers true a browser host runs, and no release folder is
  /// deleted under it: older ones stay until an install finds none running.
  std::function<bool()> host_running;
  EngineLimits limits{};
  /// When set, stop() on it ends the install with Cancelled.
  http::TransferStop* stop = nullptr;
};

std::expected<void, EngineError> install_engine(const EngineInstall& install, const EngineProgressFn& on_progress);

/// Points "current" at `release` (by its bare name) in one rename; a
/// "current" that is a real folder is moved aside to "previous-current" first.
std::expected<void, EngineError> switch_current(const std::filesystem::path& home,
                                                const std::filesystem::path& release);

/// Removes every "release-" entry of the engine folder but `keep`; errors are ignored.
void remove_old_releases(const std::filesystem::path& engine_folder, const std::filesystem::path& keep);

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::EnginePhase> {
  using E = tarn::browser::EnginePhase;
  static constexpr std::string_view name = "EnginePhase";
  static constexpr auto names = enum_names<E>({
      {E::Downloading, "downloading"},
      {E::Verifying, "verifying"},
      {E::Unpacking, "unpacking"},
      {E::Done, "done"},
  });
};
template <>
struct tarn_core::json::Mapping<tarn::browser::EngineProgress> {
  using T = tarn::browser::EngineProgress;
  static constexpr std::string_view name = "EngineProgress";
  static constexpr std::string_view doc =
      "How far an install has got, in bytes. `total` is zero while it is not known. (Sizes are `u32`\n"
      "because the interface contract cannot carry 64-bit integers; an engine is far below 4 GB.)";
  static constexpr auto fields =
      std::tuple{field("phase", &T::phase), field("received", &T::received), field("total", &T::total)};
};
