/*
 * Routes an agent's browser tool calls to their handlers and implements three of them: snapshot,
 * navigate and history. The two that load a page follow one path: check the request, note the load
 * count, send the command, then wait, check the site again and take a snapshot. A failure at any
 * checked step returns at once with its error, so the agent gets no page content from it.
 */
#include "browser/agent_browser.hpp"

#include <fmt/format.h>

#include "browser/address_check.hpp"
#include "browser/element_actions.hpp"
#include "browser/page_snapshot.hpp"
#include "browser/page_tools.hpp"

namespace tarn::browser {

namespace bp = browser_protocol;
namespace json = tarn_core::json;

namespace {

/// The settle wait, the site post-check and the snapshot after a load was asked for.
ToolResult<ToolReply> snapshot_after_load(const BrowserToolContext& context, std::uint32_t count_before) {
  wait_settled(context, count_before);
  // The site is checked again after the load because a redirect or a history step can end
  // somewhere other than the address that was checked. On refusal no snapshot is taken.
  if (auto allowed = leave_blocked_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  auto snapshot = page_snapshot(context);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return ToolReply{std::move(*snapshot)};
}

}  // namespace

ToolResult<ToolReply> run_browser_action(const BrowserToolContext& context, ToolKind kind, const json::Value& arguments) {
  switch (kind) {
    case ToolKind::Snapshot:
      return browser_snapshot(context, arguments);
    case ToolKind::Navigate:
      return browser_navigate(context, arguments);
    case ToolKind::History:
      return browser_history(context, arguments);
    case ToolKind::Click:
      return browser_click(context, arguments);
    case ToolKind::Type:
      return browser_type(context, arguments);
    case ToolKind::PressKey:
      return browser_press_key(context, arguments);
    case ToolKind::Scroll:
      return browser_scroll(context, arguments);
    case ToolKind::Wait:
      return browser_wait(context, arguments);
    case ToolKind::Screenshot:
      return browser_screenshot(context, arguments);
    case ToolKind::SelectOption:
      return browser_select_option(context, arguments);
    case ToolKind::Console:
      return browser_console(context, arguments);
    case ToolKind::Network:
      return browser_network(context, arguments);
  }
  // Reached only for a kind that no case above names. With no default label, the compiler can warn
  // when a new kind lacks its case.
  return std::unexpected(BrowserToolError::failed("unknown tool"));
}

// Takes no arguments, but the page's site must be allowed before its content is read.
ToolResult<ToolReply> browser_snapshot(const BrowserToolContext& context, const json::Value&) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  auto snapshot = page_snapshot(context);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return ToolReply{std::move(*snapshot)};
}

// Does not check the current page's site, unlike the other two, so an agent can still navigate
// away from a page that is not allowed. Only the target is checked, before any command is sent.
ToolResult<ToolReply> browser_navigate(const BrowserToolContext& context, const json::Value& arguments) {
  auto url = required_text(arguments, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  auto address = check_address(*url);
  if (!address) return std::unexpected(BrowserToolError::browser(address.error()));
  if (!site_allowed(allowed_sites(context), *address)) {
    return std::unexpected(BrowserToolError::refused({AgentRefusal::Kind::SiteNotAllowed, site_label(*address)}));
  }
  // Held in a named local so that it lasts through the command, the wait and the snapshot; a
  // temporary would end before the command is sent.
  const PageInUseMark in_use = context.service->mark_page_in_use(context.page);
  // Must be read before the command goes out. If it is 3 here, a count of 4 shows a new load; read
  // afterwards, it might already be 4 and the wait would have nothing to tell the loads apart by.
  const std::uint32_t count_before = read_facts(context).load_count;
  if (auto sent = send_command(context, bp::page_command::Navigate{*address}); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  return snapshot_after_load(context, count_before);
}

ToolResult<ToolReply> browser_history(const BrowserToolContext& context, const json::Value& arguments) {
  if (auto allowed = check_page_site(context); !allowed) return std::unexpected(std::move(allowed.error()));
  auto direction = required_text(arguments, "direction");
  if (!direction) return std::unexpected(std::move(direction.error()));
  bp::PageCommand command;
  if (*direction == "back") {
    command = bp::page_command::Back{};
  } else if (*direction == "forward") {
    command = bp::page_command::Forward{};
  } else if (*direction == "reload") {
    command = bp::page_command::Reload{false};
  } else {
    // The match is exact, so "Back" is refused too, and nothing has been sent to the page by then.
    return std::unexpected(
        BrowserToolError::invalid(fmt::format("direction must be back, forward or reload, not {}", *direction)));
  }
  const std::uint32_t count_before = read_facts(context).load_count;
  if (auto sent = send_command(context, std::move(command)); !sent) return std::unexpected(std::move(sent.error()));
  // Where back or forward leads is not known beforehand, so the target's site can only be checked
  // here, once the page has loaded.
  return snapshot_after_load(context, count_before);
}

}  // namespace tarn::browser
