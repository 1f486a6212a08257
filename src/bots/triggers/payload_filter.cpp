/*
 * Resolves JSON Pointer paths inside a parsed webhook body and compares the field found there with
 * a filter's value. Before a configuration is saved, validate_payload_config checks its counts,
 * paths and values; for a delivery, filter_passes resolves the path, applies the limits to the
 * field and compares by kind. Both sides use the same number and text limits, so a saved value is
 * held to the same bounds as the field it meets. No state is kept, and a resolved pointer refers
 * into the body, so it must not outlive it.
 */
#include "bots/triggers/payload_filter.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "bots/model/payload_filter_records.hpp"
#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::trigger_webhook_payload {
namespace {

namespace json = tarn_core::json;

// Up to this magnitude a double holds every whole number exactly. Beyond it 2^53 + 1 rounds to
// 2^53, and two different ids would compare as equal.
bool number_within_limits(double d) { return std::isfinite(d) && std::fabs(d) <= kMaxMagnitude; }


// "~1" is "/", then "~0" is "~": the order that keeps "~01" as "~1".
std::string unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Output is not scanned again, so one pass is enough: "~01" yields "~" from "~0" and then a
    // plain "1". A "~" without a valid follower is copied as it stands, because resolve_path does
    // not run is_valid_path first.
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '1' ? '/' : '~');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

const json::Value* element_at(const json::Array& array, std::string_view token) {
  // "0" is accepted and "01" is not, so each element has one spelling.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
  for (char c : token) {
    if (c < '0' || c > '9') return nullptr;
  }
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  // Digits that overflow 64 bits give an error from from_chars and count as a miss instead of
  // wrapping to some valid index. The bound check also makes the cast below lossless.
  if (error != std::errc() || end != token.data() + token.size() || index >= array.size()) return nullptr;
  return &array[static_cast<std::size_t>(index)];
}

bool scalar_valid(const WebhookScalar& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return text->size() <= kMaxStringBytes;
  if (const auto* number = std::get_if<double>(&value)) return number_within_limits(*number);
  return true;
}

// Differing kinds give false, which makes a "not equal" filter pass. Numbers compare as doubles,
// so 3 equals 3.0. What is left after text, number and boolean is taken as null.
bool scalar_equals(const json::Value& field, const WebhookScalar& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return field.is_string() && *field.as_string() == *text;
  if (const auto* number = std::get_if<double>(&value)) return field.is_number() && *field.as_double() == *number;
  if (const auto* flag = std::get_if<bool>(&value)) return field.is_bool() && *field.as_bool() == *flag;
  return field.is_null();
}

}  // namespace

bool is_valid_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxPathBytes) return false;
  std::size_t slashes = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') ++slashes;
    // The end test must come first, since it keeps a final "~" from reading past the path.
    if (path[i] == '~' && (i + 1 == path.size() || (path[i + 1] != '0' && path[i + 1] != '1'))) return false;
  }
  // A valid path starts with "/", so its slashes equal its segments: "/a/b" has two, and "/" has
  // one empty segment.
  return slashes <= kMaxPathSegments && !tarn_core::text::has_control_bytes(path);
}

const json::Value* resolve_path(const json::Value& body, std::string_view path) {
  if (path.empty() || path.front() != '/') return nullptr;
  const json::Value* at = &body;
  std::size_t start = 1;
  while (at != nullptr) {
    const std::size_t end = path.find('/', start);
    // The path is split before unescaping, so the "/" written as "~1" does not divide a segment:
    // "/a~1b" looks up the single key "a/b".
    const std::string_view raw = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string token = unescape_token(raw);
    if (const auto* object = at->as_object()) {
      at = object->find(token);
    } else if (const auto* array = at->as_array()) {
      at = element_at(*array, token);
    } else {
      return nullptr;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return at;
}

bool is_scalar_within_limits(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Null:
    case json::Value::Type::Bool:
      return true;
    case json::Value::Type::Number:
      return number_within_limits(*value.as_double());
    case json::Value::Type::String:
      return value.as_string()->size() <= kMaxStringBytes;
    case json::Value::Type::Array:
    case json::Value::Type::Object:
      return false;
  }
  return false;
}

std::expected<void, std::string> validate_payload_config(const WebhookPayloadConfig& config) {
  const auto refused = std::unexpected(std::string(kPayloadLimits));
  // The counts are checked first, which also bounds the pairwise comparison below to 12 paths. A
  // configuration with neither filters nor context paths is refused.
  if (config.filters.size() > kMaxFilters || config.context_paths.size() > kMaxContextPaths ||
      (config.filters.empty() && config.context_paths.empty())) {
    return refused;
  }
  for (std::size_t i = 0; i < config.context_paths.size(); ++i) {
    if (!is_valid_path(config.context_paths[i])) return refused;
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      if (config.context_paths[earlier] == config.context_paths[i]) return refused;
    }
  }
  for (const WebhookFilter& filter : config.filters) {
    if (!is_valid_path(filter.path)) return refused;
    // Exists must carry no value and the other operations must carry one. A null operand is a
    // present value here, so comparing with null is allowed.
    const bool wants_value = filter.op != WebhookFilterOp::Exists;
    if (filter.value.has_value() != wants_value) return refused;
    if (filter.value && !scalar_valid(*filter.value)) return refused;
  }
  return {};
}

bool filter_passes(const WebhookFilter& filter, const json::Value& body) {
  const json::Value* field = resolve_path(body, filter.path);
  if (field == nullptr) return false;
  if (filter.op == WebhookFilterOp::Exists) return true;
  // Arrays, objects and oversized scalars pass Exists above but miss both comparisons, so "not
  // equal" does not pass on them either.
  if (!filter.value || !is_scalar_within_limits(*field)) return false;
  const bool equal = scalar_equals(*field, *filter.value);
  return filter.op == WebhookFilterOp::Equals ? equal : !equal;
}

}  // namespace tarn::bots::trigger_webhook_payload
