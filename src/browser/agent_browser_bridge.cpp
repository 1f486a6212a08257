/*
 * Answers an agent's tool call with a JSON reply. The call's session gives an owner, the tool name
 * and access level are checked, and then the owner's page is looked up and its action lock taken.
 * Under that lock the person's hold and typed mark are read, the activity is shown, the tool runs,
 * and the page's notices are added to a successful reply. Each page has one table of element refs,
 * shared by the sessions that work in it. Errors travel up to `tool_reply_json`, which turns them
 * into replies.
 */
#include "browser/agent_browser_bridge.hpp"

#include <fmt/format.h>

#include "browser/agent_browser.hpp"
#include "browser/page_snapshot.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kNoOwner =
    "this agent's session has no browser owner; start the agent from a Tarn terminal";
constexpr std::string_view kHandedBack =
    "The person used this tab and gave it back, so the element refs from before are gone.";

// Tests presence whatever the value is; arguments that are not an object have no members.
bool has_member(const json::Value& arguments, std::string_view name) {
  const json::Object* object = arguments.as_object();
  return object && object->find(name) != nullptr;
}

// A missing argument, or one that is not text, reads as the empty text.
std::string text_of(const json::Value& arguments, std::string_view name) {
  return optional_text(arguments, name).value_or(std::string());
}

// "https://host:port/path" -> "host:port"; the prefixes are compared exactly.
std::string site_part(std::string_view url) {
  if (url.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  }
  // Without a slash `find` gives npos and the whole rest is kept, so "about:blank" comes back
  // unchanged.
  return std::string(url.substr(0, url.find('/')));
}

// The quoted name if the table knows the ref, else the bare ref: "e7" last shown as Submit gives
// "\"Submit\"", an unknown "e7" stays e7.
std::string target_of(const json::Value& arguments, const RefTable& refs) {
  const std::string ref = text_of(arguments, "ref");
  if (auto name = refs.name_of(ref)) return fmt::format("\"{}\"", *name);
  return ref;
}

// The kinds that read-only access refuses. A new kind that changes the page must be added here, or
// it will run at that level.
bool acts_on_page(ToolKind kind) {
  return kind == ToolKind::Click || kind == ToolKind::Type || kind == ToolKind::PressKey ||
         kind == ToolKind::SelectOption;
}

// These move and label the pointer themselves as they act.
bool labels_own_pointer(ToolKind kind) {
  return kind == ToolKind::Click || kind == ToolKind::Type || kind == ToolKind::Scroll ||
         kind == ToolKind::SelectOption;
}

// Page titles, addresses, console lines and names reach the agent's
// terminal: none of their control characters may drive it.
json::Value text_part(std::string_view text) {
  return json::Object{{"type", "text"}, {"text", tarn_core::text::without_controls(text)}};
}

}  // namespace

void AgentActivityEvents::agent_activity(std::string agent, PageNumber page, std::string tool,
                                         std::string summary) const {
  // Calling an empty std::function would throw.
  if (!emit_) return;
  // The record's order is tool, summary, agent, page, not the order of the parameters. Three of
  // them are strings, so a swap would still compile.
  emit_(kBrowserAgentActivityEvent,
        json::to_json(BrowserAgentActivity{std::move(tool), std::move(summary), std::move(agent), page}));
}

// The match is exact, so "Claude" with a capital gives "Agent".
std::string agent_display_name(std::string_view agent_kind) {
  if (agent_kind == "claude") return "Claude Code";
  if (agent_kind == "codex") return "Codex";
  if (agent_kind == "opencode") return "OpenCode";
  return "Agent";
}

// Runs before the tool has looked at its arguments, so it must give a line for missing or odd ones
// too.
std::string tool_summary(ToolKind kind, const json::Value& arguments, const RefTable& refs) {
  switch (kind) {
    case ToolKind::Snapshot:
      return "Reading the page";
    case ToolKind::Navigate:
      return "Opening " + site_part(text_of(arguments, "url"));
    case ToolKind::History: {
      const std::string direction = text_of(arguments, "direction");
      if (direction == "back") return "Going back";
      if (direction == "forward") return "Going forward";
      // A missing or unknown direction also reads as a reload.
      return "Reloading";
    }
    case ToolKind::Click:
      return "Clicking " + target_of(arguments, refs);
    case ToolKind::Type:
      return has_member(arguments, "ref") ? "Typing in " + target_of(arguments, refs) : "Typing";
    case ToolKind::PressKey:
      return "Pressing " + text_of(arguments, "key");
    case ToolKind::Scroll:
      // A ref wins over a direction when both are given.
      if (has_member(arguments, "ref")) return "Scrolling to " + target_of(arguments, refs);
      return "Scrolling " + optional_text(arguments, "direction").value_or("down");
    case ToolKind::Wait:
      return has_member(arguments, "text") ? fmt::format("Waiting for \"{}\"", text_of(arguments, "text"))
                                           : "Waiting";
    case ToolKind::Screenshot:
      return "Taking a screenshot";
    case ToolKind::SelectOption:
      return fmt::format("Choosing \"{}\"", text_of(arguments, "value"));
    case ToolKind::Console:
      return "Reading the console";
    case ToolKind::Network:
      return "Checking the network";
  }
  // Reached just for a value outside the cases above; the switch has no default, so a compiler can
  // warn about a kind left out.
  return {};
}

json::Value tool_reply_json(const ToolResult<ToolReply>& result) {
  json::Array content;
  if (!result) {
    content.push_back(text_part(result.error().message));
    return json::Object{{"content", std::move(content)}, {"isError", true}};
  }
  for (const ToolReplyPart& part : *result) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      content.push_back(text_part(*text));
    } else {
      // `std::get` throws for any other alternative, so a new type of reply part needs its own
      // branch.
      const auto& image = std::get<ImagePart>(part);
      content.push_back(json::Object{{"type", "image"}, {"data", image.data}, {"mimeType", image.mime_type}});
    }
  }
  return json::Object{{"content", std::move(content)}, {"isError", false}};
}

// `service` is used unchecked and must not be null. The other three may be: without `access` the
// level is Full, without `events` nothing is emitted, and without `owners` each call is answered
// with `kNoOwner`.
AgentBrowserBridge::AgentBrowserBridge(std::shared_ptr<BrowserService> service,
                                       std::shared_ptr<const AgentAccessSettings> access,
                                       std::shared_ptr<const AgentActivityEvents> events,
                                       std::shared_ptr<SessionOwners> owners)
    : service_(std::move(service)),
      access_(std::move(access)),
      events_(std::move(events)),
      owners_(std::move(owners)) {}

json::Value AgentBrowserBridge::handle_tool_call(const std::string& session, const std::string& agent_kind,
                                                 const std::string& tool, const json::Value& arguments) {
  std::optional<PageOwner> owner = owners_ ? owners_->owner_of(session) : std::nullopt;
  if (!owner) return tool_reply_json(std::unexpected(BrowserToolError::failed(std::string(kNoOwner))));
  return tool_reply_json(run_agent_tool(session, agent_kind, agent_display_name(agent_kind), *owner, tool, arguments));
}

ToolResult<ToolReply> AgentBrowserBridge::run_agent_tool(const std::string& session, const std::string& agent_kind,
                                                         const std::string& display_name, const PageOwner& owner,
                                                         const std::string& tool, const json::Value& arguments) {
  const std::optional<ToolKind> kind = tool_kind(tool);
  // Checked before the access level, so an unknown name is reported as such even with the browser
  // off.
  if (!kind) return std::unexpected(BrowserToolError{BrowserToolError::Kind::UnknownTool, "unknown tool " + tool});

  const AgentBrowserAccess level = access_ ? access_->access_level() : AgentBrowserAccess::Full;
  if (level == AgentBrowserAccess::Off) {
    return std::unexpected(BrowserToolError::refused({AgentRefusal::Kind::BrowserOff, {}}));
  }
  // Both access checks come before `agent_page`, so a refused call does not ask the service for a
  // page.
  if (level == AgentBrowserAccess::ReadOnly && acts_on_page(*kind)) {
    return std::unexpected(BrowserToolError::refused({AgentRefusal::Kind::ReadOnlyAccess, {}}));
  }

  auto page = service_->agent_page(owner);
  if (!page) return std::unexpected(BrowserToolError::browser(page.error()));
  // This pointer is declared before the guard and so destroyed after it, which keeps the mutex
  // alive until it is unlocked.
  std::shared_ptr<std::mutex> action_lock = service_->action_lock(*page);
  if (!action_lock) return std::unexpected(BrowserToolError::browser(BrowserError{BrowserError::Kind::NotRunning, {}}));
  // Calls on one page run one after another, and a take-over waits for the one in progress.
  std::lock_guard acting(*action_lock);

  std::shared_ptr<RefTable> refs = ref_table(*page);
  // Read under the lock: a person who took the page while this call was waiting is noticed here.
  if (service_->is_held(*page)) {
    return std::unexpected(BrowserToolError::refused({AgentRefusal::Kind::PersonHolds, {}}));
  }
  // Only a load of the agent's own choosing clears what the person typed.
  if (*kind != ToolKind::Navigate && service_->typed_mark(*page)) {
    return std::unexpected(BrowserToolError::refused({AgentRefusal::Kind::PersonTyped, {}}));
  }
  // Made before the tool runs, because a hand-back resets the table and the names would be gone.
  const std::string summary = tool_summary(*kind, arguments, *refs);

  // Set back to false at the end; an early return added in between would leave it on.
  service_->set_agent_visibility(*page, true);
  // Tools that label the pointer themselves start with an empty label, the others with the
  // summary.
  service_->start_agent_activity(*page, session, agent_kind, labels_own_pointer(*kind) ? std::string() : summary);
  if (service_->is_shown(*page) && events_) events_->agent_activity(display_name, *page, tool, summary);

  const BrowserToolContext context{service_, access_, refs, *page};
  // Asked after the refusals above, so a refused call leaves the hand-back notice for the next
  // call that gets through.
  ToolResult<ToolReply> result = service_->take_handed_back_mark(*page)
                                     ? run_after_hand_back(context, *kind, arguments)
                                     : run_browser_action(context, *kind, arguments);

  std::vector<std::string> notices = service_->page_logs(*page)->take_notices();
  if (result && !notices.empty()) {
    // The notices form one last part, a line each: "a" and "b" give the heading, then a, then b.
    std::string text = "Tarn handled these for the page:\n";
    for (std::size_t i = 0; i < notices.size(); ++i) {
      if (i > 0) text += '\n';
      text += notices[i];
    }
    result->push_back(std::move(text));
  }
  service_->note_agent_activity(*page);
  service_->set_agent_visibility(*page, false);
  return result;
}

std::shared_ptr<RefTable> AgentBrowserBridge::ref_table(PageNumber page) {
  std::lock_guard hold(refs_lock_);
  // The first use of a page inserts a null pointer, which the next line fills. The lock covers the
  // map alone; `run_agent_tool` uses the table under the page's action lock.
  auto& table = refs_[page];
  if (!table) table = std::make_shared<RefTable>();
  return table;
}

ToolResult<ToolReply> AgentBrowserBridge::run_after_hand_back(const BrowserToolContext& context, ToolKind kind,
                                                              const json::Value& arguments) {
  // Must come before the snapshot below, so that the refs the notice shows are the ones the tool
  // then looks up.
  context.refs->reset();
  std::string notice;
  // Tested first, so the page is not read while the typed mark stands. `run_agent_tool` lets just
  // Navigate through in that state.
  if (service_->typed_mark(context.page)) {
    notice = fmt::format("{} You cannot read it now: navigate to a page of your own choosing to read again.",
                         kHandedBack);
  } else if (!check_page_site(context)) {
    notice = fmt::format("{} The page is on a site you may not use, so it is not shown.", kHandedBack);
  } else if (auto snapshot = page_snapshot(context)) {
    notice = fmt::format("{} The page now:\n\n{}", kHandedBack, *snapshot);
  } else {
    notice = fmt::format("{} Take a new snapshot before you act.", kHandedBack);
  }
  // The notice is already built, so it describes the page as it was before this action.
  ToolResult<ToolReply> result = run_browser_action(context, kind, arguments);
  // An error reply has a single text, so the notice and the tool's message are joined with a blank
  // line. On success the notice is a part of its own, at the front.
  if (!result) return std::unexpected(BrowserToolError::failed(fmt::format("{}\n\n{}", notice, result.error().message)));
  result->insert(result->begin(), std::move(notice));
  return result;
}

}  // namespace tarn::browser
