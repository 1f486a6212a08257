#pragma once
// Configured credentials kept out of what a bot sees: the secret values of a
// server entry, their replacement by "[redacted]", and the conversion of a
// tool-call result into the bot's answer with its length limits.

#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots::mcp {

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::size_t kMaxAnswerChars = 22000;
inline constexpr std::size_t kMaxErrorChars = 6000;

/// Ascending, without duplicates, each at least 6 bytes.
using SecretValues = std::set<std::string>;

/// Every header value, and the values of env members whose names mark them
/// secret, with the part after a first space ("Bearer x") on its own too.
SecretValues secret_values(const tarn_core::json::Value& entry);

/// `text` with every occurrence of every secret replaced, in the set's order.
std::string redact_text(std::string text, const SecretValues& secrets);

/// `text` with every word shaped like a well-known credential (an "sk-" key,
/// GitHub and Slack tokens, AWS and Google key ids) replaced.
std::string redact_key_patterns(std::string text);

/// Redacts every string in `value`, the secrets and the key patterns;
/// object members whose names hold a secret are removed.
void redact_value(tarn_core::json::Value& value, const SecretValues& secrets);

/// A tool's answer: `ok` text, or the error text when the tool reported one.
struct ToolAnswer {
  bool ok = true;
  std::string text;
  friend bool operator==(const ToolAnswer&, const ToolAnswer&) = default;
};

/// The bot's answer for the "result" of a "tools/call", redacted and cut by characters.
ToolAnswer convert_tool_result(tarn_core::json::Value result, const SecretValues& secrets);

}  // namespace tarn::bots::mcp
