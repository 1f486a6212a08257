#pragma once
// The hook hub of one link session on the host: the desktop's hub (same
// socket, token file, routes and limits) in the session's host folder, with a
// tool handler that relays each tool call to the desktop as an agentTool
// event on the channel of the calling terminal's attach stream, and waits
// for the desktop's agentToolReply.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"
#include "remote_wire/uuid.hpp"
#include "server/host_services.hpp"
#include "server/link.hpp"

namespace tarn_server {

/// How long a tool call waits for the desktop's answer.
inline constexpr std::chrono::seconds kToolAnswerWait{570};

/// One tool call waiting for the desktop: the channel it went out on and the
/// slot its answer lands in.
struct ToolWaiter {
  std::uint32_t channel = 0;
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<tarn_core::json::Value> answer;
  bool abandoned = false;  // its attach stream ended
};

/// Which attach stream serves each terminal session, and the tool calls in
/// flight. Taken before the hub's session table when both are needed; never
/// held while sending or waiting.
struct ToolRoutes {
  std::mutex mutex;
  std::map<std::string, std::uint32_t> routes;                    // session → attach channel
  std::map<std::string, std::shared_ptr<ToolWaiter>> waiters;     // request id text → waiter
};

class HostHub {
 public:
  /// Starts the hub in `host_folder` (creating it) and sets its tool
  /// handler. Never fails: a hub that cannot listen says why in `info`.
  static std::unique_ptr<HostHub> start(const std::filesystem::path& host_folder, Link& link,
                                        std::chrono::milliseconds tool_wait = kToolAnswerWait);

  /// Stops listening; the socket file and the token stay.
  ~HostHub();
  HostHub(const HostHub&) = delete;
  HostHub& operator=(const HostHub&) = delete;

  HubInfo info() const;
  /// TARN_SESSION_ID, TARN_HOOK_TOKEN and TARN_HOOK_SOCKET for a terminal of
  /// `session`; empty when the hub does not listen.
  std::vector<std::pair<std::string, std::string>> agent_env(const std::string& session) const;

  /// The session's hooks and tool calls now go to `sink` and `channel`,
  /// replacing an older stream's.
  void register_stream(const std::string& session, std::uint32_t channel,
                       std::shared_ptr<tarn_core::agents::HookSink> sink);
  /// An attach stream ended: its waiting tool calls get the failure answer at
  /// once; the route and the sink go only while they are still this stream's,
  /// so an older stream that ends late leaves a newer one in place.
  void unregister_stream(const std::string& session, std::uint32_t channel,
                         const std::shared_ptr<tarn_core::agents::HookSink>& sink);

  /// The desktop's agentToolReply: hands `result` to the call `id` when it
  /// went out on `channel`, else drops it. Takes only the routes' lock.
  void complete_tool_call(const remote_wire::Uuid& id, std::uint32_t channel, tarn_core::json::Value result);

  tarn_core::agents::HookHub& hub() { return *hub_; }
  ToolRoutes& routes() { return *routes_; }

 private:
  HostHub() = default;
  std::shared_ptr<tarn_core::agents::HookHub> hub_;
  std::shared_ptr<ToolRoutes> routes_ = std::make_shared<ToolRoutes>();
};

namespace hook_bridge {

/// The answer of a tool call the desktop did not answer.
tarn_core::json::Value tool_failure_answer();

/// Relays one tool call of `session` to the desktop and waits up to `wait`
/// for its answer; the failure answer when the session has no attach stream,
/// the event could not be sent, or no answer came.
tarn_core::json::Value ask_desktop(ToolRoutes& routes, Link& link, const std::string& session,
                                   const std::string& tool, const tarn_core::json::Value& arguments,
                                   std::chrono::milliseconds wait);

}  // namespace hook_bridge
}  // namespace tarn_server
