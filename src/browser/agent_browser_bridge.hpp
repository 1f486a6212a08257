#pragma once
// The door between the hook hub and the browser: one agent tool call at a
// time, from the calling session's owner to its agent page, through the
// access level and the person's hold, with what the agent does shown on the
// page and in the interface, answered as the hub's tool reply.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "browser/agent_permissions.hpp"
#include "browser/browser_service.hpp"
#include "browser/browser_tool_frame.hpp"
#include "browser/session_owners.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::browser {

class RefTable;

inline constexpr std::string_view kBrowserAgentActivityEvent = "browser-agent-activity";
inline constexpr std::string_view kBrowserAgentReleasedEvent = "browser-agent-released";

struct BrowserAgentActivity {
  static constexpr std::string_view kEventName = kBrowserAgentActivityEvent;
  std::string tool;
  std::string summary;
  std::string agent;
  PageNumber page = 0;
  friend bool operator==(const BrowserAgentActivity&, const BrowserAgentActivity&) = default;
};

struct BrowserAgentReleased {
  static constexpr std::string_view kEventName = kBrowserAgentReleasedEvent;
  friend bool operator==(const BrowserAgentReleased&, const BrowserAgentReleased&) = default;
};

/// Emits "browser-agent-activity"; an emission that fails is dropped.
class AgentActivityEvents {
 public:
  using Emit = std::function<void(std::string_view event, std::string payload)>;
  explicit AgentActivityEvents(Emit emit) : emit_(std::move(emit)) {}
  void agent_activity(std::string agent, PageNumber page, std::string tool, std::string summary) const;

 private:
  Emit emit_;
};

/// "Claude Code", "Codex", "OpenCode" for their kinds; "Agent" for any other, the empty one included.
std::string agent_display_name(std::string_view agent_kind);

/// The line the interface shows for a call, such as "Clicking \"Submit\"";
/// a ref's target is the name last shown for it in `refs`.
std::string tool_summary(ToolKind kind, const tarn_core::json::Value& arguments, const RefTable& refs);

/// {"content":[...],"isError":false}, or one text part and "isError" true;
/// the texts lose their control characters but line feed and tab.
tarn_core::json::Value tool_reply_json(const ToolResult<ToolReply>& result);

class AgentBrowserBridge {
 public:
  AgentBrowserBridge(std::shared_ptr<BrowserService> service, std::shared_ptr<const AgentAccessSettings> access,
                     std::shared_ptr<const AgentActivityEvents> events, std::shared_ptr<SessionOwners> owners);

  /// Runs one tool for the session on its owner's agent page, on the
  /// calling thread; never fails: every failure is a reply with "isError" true.
  tarn_core::json::Value handle_tool_call(const std::string& session, const std::string& agent_kind,
                                          const std::string& tool, const tarn_core::json::Value& arguments);

  /// The call's steps from the tool name on; the reply's parts or the error the agent is told.
  ToolResult<ToolReply> run_agent_tool(const std::string& session, const std::string& agent_kind,
                                       const std::string& display_name, const PageOwner& owner,
                                       const std::string& tool, const tarn_core::json::Value& arguments);

 private:
  std::shared_ptr<RefTable> ref_table(PageNumber page);
  /// Runs the tool after the person gave the page back: the refs start
  /// again, and the reply begins with a notice of what the agent sees now.
  ToolResult<ToolReply> run_after_hand_back(const BrowserToolContext& context, ToolKind kind,
                                            const tarn_core::json::Value& arguments);

  const std::shared_ptr<BrowserService> service_;
  const std::shared_ptr<const AgentAccessSettings> access_;
  const std::shared_ptr<const AgentActivityEvents> events_;
  const std::shared_ptr<SessionOwners> owners_;
  std::mutex refs_lock_;
  std::map<PageNumber, std::shared_ptr<RefTable>> refs_;  // kept for the life of the process
};

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserAgentActivity> {
  using T = tarn::browser::BrowserAgentActivity;
  static constexpr std::string_view name = "BrowserAgentActivity";
  static constexpr std::string_view doc =
      "Sent when an agent uses the browser, so the interface can show the page it is working on.";
  static constexpr auto fields = std::tuple{
      field("tool", &T::tool),
      field("summary", &T::summary).doc("A short line for the interface, such as \"Opening example.com\"."),
      field("agent", &T::agent).doc("Who is acting, as the person knows it: \"Claude Code\", \"Codex\"..."),
      field("page", &T::page)
          .doc("The page the agent acts on, so the interface shows the action only for the page it shows."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserAgentReleased> {
  static constexpr std::string_view name = "BrowserAgentReleased";
  static constexpr std::string_view doc = "Sent when no agent is in control of the page any more.";
  static constexpr auto fields = std::tuple{};
};
