#pragma once
// What a trigger on a signed custom webhook asks of each delivery body: the
// filters every body must pass, and the JSON Pointer paths whose values the
// bot receives as the event's context.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots::trigger_webhook_payload {

enum class WebhookFilterOp { Equals, NotEquals, Exists };

struct NullScalar {
  friend bool operator==(const NullScalar&, const NullScalar&) = default;
};

/// A typed JSON scalar: the kind is part of the value, so the text "3" and
/// the number 3 never compare equal.
struct WebhookScalar : std::variant<std::string, double, bool, NullScalar> {
  using variant::variant;
};

struct WebhookFilter {
  std::string path;
  WebhookFilterOp op = WebhookFilterOp::Exists;
  std::optional<WebhookScalar> value;
  friend bool operator==(const WebhookFilter&, const WebhookFilter&) = default;
};

struct WebhookPayloadConfig {
  std::vector<WebhookFilter> filters;
  std::vector<std::string> context_paths;
  friend bool operator==(const WebhookPayloadConfig&, const WebhookPayloadConfig&) = default;
};

}  // namespace tarn::bots::trigger_webhook_payload

template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_webhook_payload::WebhookFilterOp> {
  using Op = tarn::bots::trigger_webhook_payload::WebhookFilterOp;
  static constexpr std::string_view name = "WebhookFilterOp";
  static constexpr auto names = enum_names<Op>({
      {Op::Equals, "equals", "The field holds a scalar of the same kind equal to the value."},
      {Op::NotEquals, "notEquals", "The field holds a scalar that differs from the value."},
      {Op::Exists, "exists", "The field is present, whatever it holds."},
  });
};

template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_webhook_payload::NullScalar> {
  static constexpr std::string_view name = "Null";
  static constexpr auto fields = std::tuple{};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_webhook_payload::WebhookScalar> {
  static constexpr std::string_view name = "WebhookScalar";
  static constexpr auto tagging = adjacently_tagged("kind", "value");
  static constexpr std::array<std::string_view, 4> names = {"string", "number", "boolean", "null"};
  static constexpr bool deny_unknown = true;  // a member beside `kind` and `value` is refused
  static constexpr bool positional = true;    // [kind, value]
  static constexpr bool plain_length = true;
};

template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_webhook_payload::WebhookFilter> {
  using F = tarn::bots::trigger_webhook_payload::WebhookFilter;
  static constexpr std::string_view name = "WebhookFilter";
  static constexpr auto fields = std::tuple{
      field("path", &F::path).doc("JSON Pointer of the field the filter tests."),
      field("op", &F::op),
      field("value", &F::value).defaulted().doc("The value compared with; none for `exists`."),
  };
  static constexpr bool deny_unknown = true;
};

template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_webhook_payload::WebhookPayloadConfig> {
  using C = tarn::bots::trigger_webhook_payload::WebhookPayloadConfig;
  static constexpr std::string_view name = "WebhookPayloadConfig";
  static constexpr auto fields = std::tuple{
      field("filters", &C::filters).doc("Conditions every delivery body must pass."),
      field("contextPaths", &C::context_paths).doc("Paths whose values enter the event's context."),
  };
  static constexpr bool deny_unknown = true;
};
