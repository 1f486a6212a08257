#pragma once
// The common frame of the agent's page tools: their kinds, replies and
// errors, the call's context, argument reading, the site checks before and
// after an action, CDP calls with their time-outs, and the waits for a page
// to settle after an action.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "browser/agent_permissions.hpp"
#include "browser/browser_error.hpp"
#include "browser/browser_service.hpp"
#include "core/json.hpp"

namespace tarn::browser {

class RefTable;

enum class ToolKind {
  Snapshot,
  Navigate,
  History,
  Click,
  Type,
  PressKey,
  Scroll,
  Wait,
  Screenshot,
  SelectOption,
  Console,
  Network,
};

/// The tool's name as agents call it, such as "browser_click".
std::string_view tool_name(ToolKind kind);
std::optional<ToolKind> tool_kind(std::string_view name);

struct ImagePart {
  std::string data;  // Base64
  std::string mime_type;
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};
using ToolReplyPart = std::variant<std::string, ImagePart>;
using ToolReply = std::vector<ToolReplyPart>;

/// A reply of one text part.
inline ToolReply text_reply(std::string text) { return ToolReply{std::move(text)}; }

struct BrowserToolError {
  enum class Kind { Browser, UnknownTool, InvalidArgument, Refused, UnknownRef, ElementGone, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // exactly what the agent is told

  static BrowserToolError browser(const BrowserError& error) { return {Kind::Browser, browser_error_message(error)}; }
  static BrowserToolError refused(const AgentRefusal& refusal) {
    return {Kind::Refused, agent_refusal_message(refusal)};
  }
  static BrowserToolError invalid(std::string message) { return {Kind::InvalidArgument, std::move(message)}; }
  static BrowserToolError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static BrowserToolError element_gone() {
    return {Kind::ElementGone, "that element is gone or has nothing to click; take a new snapshot"};
  }
  friend bool operator==(const BrowserToolError&, const BrowserToolError&) = default;
};

template <typename T>
using ToolResult = std::expected<T, BrowserToolError>;

/// One tool call's world: built by the agent entry for a single call.
struct BrowserToolContext {
  std::shared_ptr<BrowserService> service;
  std::shared_ptr<const AgentAccessSettings> access;  // asked afresh at each check
  std::shared_ptr<RefTable> refs;                     // the page's, shared by every call on it
  PageNumber page = 0;
};

inline constexpr std::chrono::milliseconds kToolCallLimit{10'000};
inline constexpr std::chrono::milliseconds kPointLookupLimit{2'000};
inline constexpr std::chrono::milliseconds kSettleLimit{20'000};

// ---- arguments ----
/// The string, or "{} is required and must be text" naming the argument.
ToolResult<std::string> required_text(const tarn_core::json::Value& arguments, std::string_view name);
std::optional<std::string> optional_text(const tarn_core::json::Value& arguments, std::string_view name);
std::optional<bool> optional_bool(const tarn_core::json::Value& arguments, std::string_view name);
std::optional<std::int64_t> optional_integer(const tarn_core::json::Value& arguments, std::string_view name);

// ---- the page ----
/// The page's facts, empty ones for a page that is gone.
PageFacts read_facts(const BrowserToolContext& context);
ToolResult<tarn_core::json::Value> page_request(const BrowserToolContext& context, std::string method,
                                                tarn_core::json::Value params,
                                                std::chrono::milliseconds limit = kToolCallLimit);
ToolResult<void> send_command(const BrowserToolContext& context, browser_protocol::PageCommand command);
void wait_settled(const BrowserToolContext& context, std::uint32_t count_before,
                  std::chrono::milliseconds limit = kSettleLimit);
void wait_loaded(const BrowserToolContext& context, std::chrono::milliseconds limit = kSettleLimit);
/// Sleeps on the tool's thread.
void pause(std::chrono::milliseconds length);

// ---- sites and marks ----
std::vector<std::string> allowed_sites(const BrowserToolContext& context);
/// Refuses the tool when the page's address is not on the allowed sites.
ToolResult<void> check_page_site(const BrowserToolContext& context);
/// After an action: a page that reached a site not allowed goes to "about:blank" and, once that has loaded,
/// the tool is refused.
ToolResult<void> leave_blocked_site(const BrowserToolContext& context);
/// The typed refusal while the person's typing marks the page.
ToolResult<void> check_typed_mark(const BrowserToolContext& context);

}  // namespace tarn::browser
