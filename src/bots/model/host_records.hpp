#pragma once
// The two documents a headless host's administrator writes by hand: the
// enrollment "headless-profile.json" (which bots the host runs, under which
// host identity) and the setup file of one signed webhook for an enrolled bot.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "bots/model/payload_filter_records.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::trigger_headless {

/// "headless-profile.json"; the reader checks only the form, the host the values.
struct Enrollment {
  std::uint8_t version = 0;
  std::string instance;                     // the host identity, 32 lowercase hexadecimal digits
  std::map<std::string, std::string> bots;  // bot id -> the bot's owner id
};

/// The file given to `--bot-host webhook --config`.
struct WebhookSetup {
  std::string name;
  std::string instructions;
  std::string publicOrigin;
  std::optional<trigger_webhook_payload::WebhookPayloadConfig> webhookPayload;
};

}  // namespace tarn::bots::trigger_headless

template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_headless::Enrollment> {
  using T = tarn::bots::trigger_headless::Enrollment;
  static constexpr std::string_view name = "Enrollment";
  static constexpr auto fields = std::tuple{
      field("version", &T::version),
      field("instance", &T::instance),
      field("bots", &T::bots),
  };
  static constexpr bool deny_unknown = true;
};

template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_headless::WebhookSetup> {
  using T = tarn::bots::trigger_headless::WebhookSetup;
  static constexpr std::string_view name = "WebhookSetup";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("instructions", &T::instructions),
      field("publicOrigin", &T::publicOrigin).defaulted(),
      field("webhookPayload", &T::webhookPayload).defaulted(),
  };
  static constexpr bool deny_unknown = true;
};
