#pragma once
// The runner owner's file "bot-trigger-authority.json" in the bots folder:
// which check profiles and which GitHub App publishers a trigger may use.
// The program only reads it, anew for every use, and only as a private file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/check_records.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::bot_trigger_runtime {

inline constexpr std::string_view kAuthorityFile = "bot-trigger-authority.json";
inline constexpr std::uint64_t kPrivateFileLimit = 98304;
inline constexpr std::string_view kPrivateFileUnreadable =
    "The runner's private credentials or permissions file could not be loaded.";
inline constexpr std::string_view kAuthorityInvalid = "The host's trigger permissions file is invalid.";

struct AdmittedCheck {
  std::string name;
  std::string bot;
  std::string sourceId;
  std::uint64_t repositoryId = 0;
  CheckProfile profile;
};

struct AdmittedPublisher {
  std::string bot;
  std::string sourceId;
  std::uint64_t repositoryId = 0;
  std::uint64_t installationId = 0;
  std::uint64_t appId = 0;
  std::string privateKeyFile;
};

struct Authority {
  std::vector<AdmittedCheck> checks;
  std::vector<AdmittedPublisher> publishers;
};

/// The bytes of a private regular file (no link, one hard link, no group or
/// other permission, at most 96 KiB), or kPrivateFileUnreadable.
std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path);

/// The authority in `bots_folder`; empty when there is no file.
std::expected<Authority, std::string> load_authority(const std::filesystem::path& bots_folder);

}  // namespace tarn::bots::bot_trigger_runtime

template <>
struct tarn_core::json::Mapping<tarn::bots::bot_trigger_runtime::AdmittedCheck> {
  using T = tarn::bots::bot_trigger_runtime::AdmittedCheck;
  static constexpr std::string_view name = "AdmittedCheck";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("bot", &T::bot),
                                            field("sourceId", &T::sourceId), field("repositoryId", &T::repositoryId),
                                            field("profile", &T::profile)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_trigger_runtime::AdmittedPublisher> {
  using T = tarn::bots::bot_trigger_runtime::AdmittedPublisher;
  static constexpr std::string_view name = "AdmittedPublisher";
  static constexpr auto fields =
      std::tuple{field("bot", &T::bot),
                 field("sourceId", &T::sourceId),
                 field("repositoryId", &T::repositoryId),
                 field("installationId", &T::installationId),
                 field("appId", &T::appId),
                 field("privateKeyFile", &T::privateKeyFile)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_trigger_runtime::Authority> {
  using T = tarn::bots::bot_trigger_runtime::Authority;
  static constexpr std::string_view name = "Authority";
  static constexpr auto fields =
      std::tuple{field("checks", &T::checks).defaulted(), field("publishers", &T::publishers).defaulted()};
  static constexpr bool deny_unknown = true;
};
