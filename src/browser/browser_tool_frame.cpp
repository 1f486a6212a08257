/*
 * Turns a tool call's raw JSON arguments and page access into typed results and errors. The
 * argument readers treat a missing value and one of the wrong type alike, and the page helpers
 * wrap service failures as BrowserToolError so that callers can pass them straight on. The site
 * checks read the page's address and the allowed sites anew at each call, since both may change
 * during an action. An action that may load a page reads the load count first, acts, waits with
 * that count, then calls leave_blocked_site.
 */
#include "browser/browser_tool_frame.hpp"

#include <array>
#include <thread>

#include <fmt/format.h>

namespace tarn::browser {

namespace bp = browser_protocol;
namespace json = tarn_core::json;

namespace {

// Indexed by ToolKind's numeric value, so the order must match the enum: ToolKind::Click is 3 and
// index 3 holds "browser_click". A new kind needs its name at the same position and a larger array
// size.
constexpr std::array<std::string_view, 12> kToolNames = {
    "browser_snapshot",   "browser_navigate", "browser_history",       "browser_click",
    "browser_type",       "browser_press_key", "browser_scroll",       "browser_wait",
    "browser_screenshot", "browser_select_option", "browser_console", "browser_network",
};

// Gives null when the arguments are not an object as well as when the name is absent. The pointer
// is not owned, so the readers below copy what they return.
const json::Value* argument(const json::Value& arguments, std::string_view name) {
  const json::Object* object = arguments.as_object();
  return object ? object->find(name) : nullptr;
}

}  // namespace

// A value outside the enum makes at() throw std::out_of_range.
std::string_view tool_name(ToolKind kind) { return kToolNames.at(static_cast<std::size_t>(kind)); }

std::optional<ToolKind> tool_kind(std::string_view name) {
  for (std::size_t i = 0; i < kToolNames.size(); ++i) {
    if (kToolNames[i] == name) return static_cast<ToolKind>(i);
  }
  return std::nullopt;
}

// An empty string is still text and passes; a missing value and a number get the same error.
ToolResult<std::string> required_text(const json::Value& arguments, std::string_view name) {
  if (auto text = optional_text(arguments, name)) return std::move(*text);
  return std::unexpected(BrowserToolError::invalid(fmt::format("{} is required and must be text", name)));
}

std::optional<std::string> optional_text(const json::Value& arguments, std::string_view name) {
  const json::Value* value = argument(arguments, name);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Absent stays distinct from false, so a caller can choose its own default: browser_type compares
// "clear" with != false to make it default to on.
std::optional<bool> optional_bool(const json::Value& arguments, std::string_view name) {
  const json::Value* value = argument(arguments, name);
  return value ? value->as_bool() : std::nullopt;
}

std::optional<std::int64_t> optional_integer(const json::Value& arguments, std::string_view name) {
  const json::Value* value = argument(arguments, name);
  if (!value || !value->is_integer()) return std::nullopt;
  return value->as_i64();
}

PageFacts read_facts(const BrowserToolContext& context) {
  return context.service->page_facts(context.page).value_or(PageFacts{});
}

ToolResult<json::Value> page_request(const BrowserToolContext& context, std::string method, json::Value params,
                                     std::chrono::milliseconds limit) {
  auto answer = context.service->page_request(context.page, std::move(method), std::move(params), limit);
  if (!answer) return std::unexpected(BrowserToolError::browser(answer.error()));
  return std::move(*answer);
}

ToolResult<void> send_command(const BrowserToolContext& context, bp::PageCommand command) {
  auto sent = context.service->send_page_command(context.page, std::move(command));
  if (!sent) return std::unexpected(BrowserToolError::browser(sent.error()));
  return {};
}

// The count must be read before the action; read afterwards it could already include the load
// being waited for.
void wait_settled(const BrowserToolContext& context, std::uint32_t count_before, std::chrono::milliseconds limit) {
  // The pointer shows its spinner while the page loads.
  context.service->wait_settled(context.page, count_before, limit,
                                [&](bool loading) { context.service->pointer_waiting(context.page, loading); });
}

void wait_loaded(const BrowserToolContext& context, std::chrono::milliseconds limit) {
  // A count that differs lets only the loading flag decide.
  wait_settled(context, read_facts(context).load_count - 1, limit);
}

void pause(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

std::vector<std::string> allowed_sites(const BrowserToolContext& context) {
  return context.access ? context.access->allowed_sites() : std::vector<std::string>{};
}

ToolResult<void> check_page_site(const BrowserToolContext& context) {
  const std::string address = read_facts(context).address;
  if (site_allowed(allowed_sites(context), address)) return {};
  return std::unexpected(
      BrowserToolError::refused({AgentRefusal::Kind::SiteNotAllowed, site_label(address)}));
}

// The address is kept from before the navigation, so the refusal names the refused site and not
// "about:blank".
ToolResult<void> leave_blocked_site(const BrowserToolContext& context) {
  const std::string address = read_facts(context).address;
  if (site_allowed(allowed_sites(context), address)) return {};
  // The agent hears of the refusal only once the blank page has loaded: its
  // next call would otherwise read the refused page, or take the blank
  // page's late load for the one it asked for.
  const std::uint32_t count_before = read_facts(context).load_count;
  // If the command cannot be sent there is no load to wait for, but the tool is still refused.
  if (context.service->send_page_command(context.page, bp::page_command::Navigate{"about:blank"})) {
    wait_settled(context, count_before);
  }
  return std::unexpected(
      BrowserToolError::refused({AgentRefusal::Kind::SiteNotAllowed, site_label(address)}));
}

ToolResult<void> check_typed_mark(const BrowserToolContext& context) {
  if (!read_facts(context).typed_mark) return {};
  return std::unexpected(BrowserToolError::refused({AgentRefusal::Kind::PersonTyped, {}}));
}

}  // namespace tarn::browser
