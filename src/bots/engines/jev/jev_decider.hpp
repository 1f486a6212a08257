#pragma once
// The Jev routing decider: asks the Jev decision model, with the person's own
// key, which member of a channel answers a message that names nobody. It
// answers within 1.5 seconds or gives up, and never fails a turn: every doubt
// is a Skip. Switched off or without a key it answers Off. The switch is read
// from the settings and the key from its file at every call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "bots/model/channel_routing.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::jev {

inline constexpr std::string_view kKeyFile = "jev.key";

struct JevStatus {
  bool configured = false;
  friend bool operator==(const JevStatus&, const JevStatus&) = default;
};

struct JevTest {
  bool ok = false;
  std::uint32_t latency_ms = 0;
  std::optional<std::string> reason;
  friend bool operator==(const JevTest&, const JevTest&) = default;
};

class JevDecider final : public ChannelRouter {
 public:
  /// `home`: the folder that holds jev.key; `enabled`: reads bots.decider.enabled now.
  JevDecider(std::filesystem::path home, std::function<bool()> enabled);

  RoutingDecision decide(const RoutingQuestion& question) override;

  /// The saved key, trimmed; none when missing, unreadable or blank.
  std::optional<std::string> load_key() const;
  JevStatus status() const;
  std::expected<JevStatus, std::string> save_key(std::string_view key) const;
  std::expected<JevStatus, std::string> clear_key() const;
  /// Asks the fixed test question with the saved key; never fails.
  JevTest run_test() const;

 private:
  std::filesystem::path key_path_;
  std::function<bool()> enabled_;
};

}  // namespace tarn::bots::jev

template <>
struct tarn_core::json::Mapping<tarn::bots::jev::JevStatus> {
  using T = tarn::bots::jev::JevStatus;
  static constexpr std::string_view name = "JevStatus";
  static constexpr std::string_view doc = " Whether a Jev key is saved. The key itself never leaves the backend.";
  static constexpr auto fields = std::tuple{field("configured", &T::configured)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::jev::JevTest> {
  using T = tarn::bots::jev::JevTest;
  static constexpr std::string_view name = "JevTest";
  static constexpr std::string_view doc = " What the Settings test reports: whether the key works, and how long Jev took.";
  static constexpr auto fields =
      std::tuple{field("ok", &T::ok), field("latencyMs", &T::latency_ms), field("reason", &T::reason)};
};
