/*
 * Starts the hook hub and carries agents' tool calls to the desktop and its answers back. A call
 * blocks in ask_desktop on a waiter stored under a fresh id, until complete_tool_call brings the
 * answer, unregister_stream abandons it, or time runs out. The routes mutex guards the
 * session-to-channel map and the waiters, while each waiter has a mutex of its own for its
 * outcome.
 */
#include "server/host_hub.hpp"

#include "core/agents/hub_address.hpp"
#include "core/agents/tool_transport.hpp"
#include "remote_wire/link_messages.hpp"

namespace tarn_server {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace agents = tarn_core::agents;
namespace wire = remote_wire;

namespace hook_bridge {

// The shared answer for a session without a stream, a refused send, a time-out and an abandoned
// call, so the agent gets an error result in each case.
json::Value tool_failure_answer() {
  json::Object text{{"type", "text"}, {"text", agents::tool_transport::kDesktopSilent}};
  json::Array content;
  content.push_back(json::Value(std::move(text)));
  return json::Value(json::Object{{"isError", true}, {"content", std::move(content)}});
}

json::Value ask_desktop(ToolRoutes& routes, Link& link, const std::string& session, const std::string& tool,
                        const json::Value& arguments, std::chrono::milliseconds wait) {
  const wire::Uuid id = wire::random_uuid();
  const std::string key = wire::uuid_text(id);
  auto waiter = std::make_shared<ToolWaiter>();
  {
    // The route lookup and the waiter's entry share one lock: unregister_stream either removes the
    // route first, or finds this waiter and abandons it.
    std::lock_guard lock(routes.mutex);
    const auto route = routes.routes.find(session);
    if (route == routes.routes.end()) return tool_failure_answer();
    waiter->channel = route->second;
    routes.waiters[key] = waiter;
  }
  // Sent without the routes lock, which complete_tool_call needs. The waiter is already stored, so
  // an answer that comes before this returns is kept.
  const bool sent = send_event(link, waiter->channel, wire::event::AgentTool{session, id, tool, arguments});
  std::optional<json::Value> answer;
  if (sent) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(waiter->mutex);
    // The predicate reads stored state, so an outcome settled before the wait began ends it at
    // once.
    waiter->ready.wait_until(lock, deadline, [&] { return waiter->answer.has_value() || waiter->abandoned; });
    answer = std::move(waiter->answer);
  }
  {
    // After a time-out or failed send the entry is still there; once it is erased, a late answer
    // finds no waiter and is dropped.
    std::lock_guard lock(routes.mutex);
    if (auto found = routes.waiters.find(key); found != routes.waiters.end() && found->second == waiter) {
      routes.waiters.erase(found);
    }
  }
  return answer ? std::move(*answer) : tool_failure_answer();
}

}  // namespace hook_bridge

namespace {

class DesktopTools final : public agents::ToolHandler {
 public:
  DesktopTools(std::shared_ptr<ToolRoutes> routes, Link& link, std::chrono::milliseconds wait)
      : routes_(std::move(routes)), link_(link), wait_(wait) {}
  agents::ToolOutcome call(const std::string& session, const std::string&, const json::Value& arguments,
                           const std::string& tool) override {
    return hook_bridge::ask_desktop(*routes_, link_, session, tool, arguments, wait_);
  }

 private:
  std::shared_ptr<ToolRoutes> routes_;
  // Held by reference, so the link must outlive every call made through this handler.
  Link& link_;
  std::chrono::milliseconds wait_;
};

// No answer means abandoned. Callers take the waiter out of the map first, so it is settled once,
// and they call this after releasing the routes mutex.
void settle(ToolWaiter& waiter, std::optional<json::Value> answer) {
  std::lock_guard lock(waiter.mutex);
  if (answer) {
    waiter.answer = std::move(answer);
  } else {
    waiter.abandoned = true;
  }
  waiter.ready.notify_all();
}

}  // namespace

std::unique_ptr<HostHub> HostHub::start(const fs::path& host_folder, Link& link, std::chrono::milliseconds tool_wait) {
  std::unique_ptr<HostHub> host(new HostHub());
  host->hub_ = agents::HookHub::start(host_folder);
  host->hub_->set_tool_handler(std::make_shared<DesktopTools>(host->routes_, link, tool_wait));
  return host;
}

HostHub::~HostHub() {
  if (hub_) hub_->stop();
}

HubInfo HostHub::info() const {
  const agents::HubStatus status = hub_->status();
  HubInfo info;
  if (status.listening) {
    const auto env = hub_->agent_env("");
    // The socket path is picked from the environment agents are given, so both name the same
    // socket; it stays unset while the hub is not listening.
    for (const auto& [name, value] : env) {
      if (name == agents::hub_address::kSocketVar) info.socket_path = fs::path(value);
    }
  }
  info.start_failure = status.reason;
  return info;
}

std::vector<std::pair<std::string, std::string>> HostHub::agent_env(const std::string& session) const {
  return hub_->agent_env(session);
}

void HostHub::register_stream(const std::string& session, std::uint32_t channel,
                              std::shared_ptr<agents::HookSink> sink) {
  std::lock_guard lock(routes_->mutex);
  // Overwrites an earlier route, so the newest stream of a session receives its tool calls.
  routes_->routes[session] = channel;
  hub_->register_session(session, std::move(sink));
}

void HostHub::unregister_stream(const std::string& session, std::uint32_t channel,
                                const std::shared_ptr<agents::HookSink>& sink) {
  std::vector<std::shared_ptr<ToolWaiter>> abandoned;
  {
    std::lock_guard lock(routes_->mutex);
    for (auto it = routes_->waiters.begin(); it != routes_->waiters.end();) {
      if (it->second->channel == channel) {
        abandoned.push_back(std::move(it->second));
        it = routes_->waiters.erase(it);
      } else {
        ++it;
      }
    }
    // A newer stream may own the session by now: if channel 3 ends after channel 5 registered, the
    // waiters of 3 are abandoned but the route to 5 stays.
    if (auto route = routes_->routes.find(session); route != routes_->routes.end() && route->second == channel) {
      routes_->routes.erase(route);
    }
    if (sink) hub_->forget_session(session, *sink);
  }
  for (auto& waiter : abandoned) settle(*waiter, std::nullopt);
}

void HostHub::complete_tool_call(const wire::Uuid& id, std::uint32_t channel, json::Value result) {
  std::shared_ptr<ToolWaiter> waiter;
  {
    std::lock_guard lock(routes_->mutex);
    const auto found = routes_->waiters.find(wire::uuid_text(id));
    // An answer from a channel other than the one asked is ignored, and the waiter goes on
    // waiting.
    if (found == routes_->waiters.end() || found->second->channel != channel) return;
    waiter = std::move(found->second);
    routes_->waiters.erase(found);
  }
  settle(*waiter, std::move(result));
}

}  // namespace tarn_server
