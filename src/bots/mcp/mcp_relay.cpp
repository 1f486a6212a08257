#include "bots/mcp/mcp_relay.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bots/mcp/mcp_messages.hpp"
#include "bots/mcp/mcp_redaction.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "core/agents/hook_records.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace tarn::bots::mcp {

namespace json = tarn_core::json;

namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::mcp";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kForbidden = "403 Forbidden";
constexpr std::string_view kTooMany = "429 Too Many Requests";
constexpr std::array<std::string_view, 4> kVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

json::Value messages(std::optional<json::Value> message) {
  json::Array list;
  if (message) list.push_back(std::move(*message));
  return json::Value(json::Object{{"messages", std::move(list)}});
}

json::Value error_answer(const json::Value& id, int code, const std::string& text, const SecretValues& secrets) {
  json::Value error(json::Object{{"code", code}, {"message", text}});
  redact_value(error, secrets);
  return json::Value(json::Object{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}});
}

// The server's "initialize" result as the engine gets it: in the version
// the engine asked for when Tarn's client speaks it too.
json::Value initialize_answer(json::Value result, const json::Object& request) {
  const auto* params = request.find("params");
  const auto* asked = params != nullptr && params->as_object() != nullptr
                          ? params->as_object()->find("protocolVersion")
                          : nullptr;
  const auto* version = asked != nullptr ? asked->as_string() : nullptr;
  if (auto* object = result.as_object(); object != nullptr && version != nullptr &&
                                         std::ranges::find(kVersions, *version) != kVersions.end()) {
    object->set("protocolVersion", *version);
  }
  return result;
}

}  // namespace

struct McpRelay::Link {
  std::mutex mutex;
  std::atomic<bool> closed{false};
  std::optional<McpSession> session;
};

struct McpRelay::Turn {
  RelayTurn admitted;
  std::uint64_t serial = 0;
  std::map<std::string, std::shared_ptr<Link>> links;  // by server and relay id
};

namespace {

// A tool call's refusal as the model reads it: a result that is an error.
json::Value refused_call(const json::Value& id, const std::string& text) {
  json::Array content{json::Object{{"type", "text"}, {"text", text}}};
  json::Object result{{"content", std::move(content)}, {"isError", true}};
  return json::Value(json::Object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// Why a "tools/call" may not go to the server, when it may not.
std::optional<std::string> call_refusal(const RelayedCallCheck& check, const std::string& server,
                                        const json::Object& request) {
  if (!check) return std::nullopt;
  const auto* params_value = request.find("params");
  const auto* params = params_value != nullptr ? params_value->as_object() : nullptr;
  const auto* name = params != nullptr ? params->find("name") : nullptr;
  if (name == nullptr || !name->is_string()) return std::string("The call names no tool, so it did not run.");
  const auto* arguments = params->find("arguments");
  auto admitted = check(server, *name->as_string(), arguments != nullptr ? *arguments : json::Value(json::Object{}));
  if (admitted) return std::nullopt;
  return std::move(admitted.error());
}

// The answer to one message of the engine; none for notifications and responses.
std::optional<json::Value> answer(McpRelay::Link& link, const json::Value& entry,
                                  const std::filesystem::path& bot_dir, const json::Value& message,
                                  const std::string& server, const RelayedCallCheck& check) {
  const auto* object = message.as_object();
  if (object == nullptr) return std::nullopt;
  const auto* id = object->find("id");
  const auto* method_value = object->find("method");
  const auto* method = method_value != nullptr ? method_value->as_string() : nullptr;
  // Tarn's client has already told the server it is initialized, and answers
  // the server's own requests itself.
  if (id == nullptr || method == nullptr) return std::nullopt;
  const SecretValues secrets = secret_values(entry);
  if (*method == "initialize") {
    if (!link.session) {
      const Limits limits{.stop = link.closed, .deadline = Clock::now() + kInitializeTime};
      auto opened = open_session(entry, bot_dir, limits);
      if (!opened) return error_answer(*id, -32603, opened.error(), secrets);
      link.session = std::move(*opened);
    }
    json::Value result = initialize_answer(link.session->initialized, *object);
    redact_value(result, secrets);
    return json::Value(json::Object{{"jsonrpc", "2.0"}, {"id", *id}, {"result", std::move(result)}});
  }
  if (!link.session) return error_answer(*id, -32002, "The MCP server is not initialized.", secrets);
  if (*method == "tools/call") {
    if (auto refusal = call_refusal(check, server, *object)) return refused_call(*id, *refusal);
  }
  const std::uint32_t own_id = link.session->next_id++;
  json::Object request{{"jsonrpc", "2.0"}, {"id", own_id}, {"method", *method}};
  if (const auto* params = object->find("params")) request.append("params", *params);
  const Limits limits{.stop = link.closed, .deadline = Clock::now() + kCallTime};
  auto response = link.session->transport->send_message(json::Value(std::move(request)), own_id, limits);
  if (!response) return error_answer(*id, -32603, response.error(), secrets);
  if (!*response) return error_answer(*id, -32603, std::string(kUnsupported), secrets);
  json::Object out{{"jsonrpc", "2.0"}, {"id", *id}};
  const auto& got = *(*response)->as_object();
  if (const auto* error = got.find("error")) {
    out.append("error", *error);
  } else {
    out.append("result", *got.find("result"));
  }
  json::Value redacted(std::move(out));
  redact_value(redacted, secrets);
  return redacted;
}

}  // namespace

namespace {

// Closes an ended turn's links and stops their servers (each is ended and
// waited for) on a thread of its own, so that whoever ends the turn, such as
// the turn about to give its answer, does not wait for them.
void stop_servers(std::shared_ptr<McpRelay::Turn> ended) {
  if (!ended) return;
  for (auto& [key, link] : ended->links) link->closed = true;
  if (ended->links.empty()) return;
  try {
    std::thread([ended = std::move(ended)]() mutable {
      tarn_core::name_this_thread("bot-mcp-stop");
      ended.reset();
    }).detach();
  } catch (const std::system_error&) {
    ended.reset();  // no thread to spare: they stop here
  }
}

}  // namespace

McpRelay::Registration::Registration(std::weak_ptr<McpRelay> relay, std::string session, std::uint64_t serial)
    : relay_(std::move(relay)), session_(std::move(session)), serial_(serial) {}

McpRelay::Registration::~Registration() {
  if (auto relay = relay_.lock()) relay->end_turn(session_, serial_);
}

std::shared_ptr<McpRelay> McpRelay::create() {
  std::shared_ptr<McpRelay> relay(new McpRelay());
  relay->self_ = relay;
  return relay;
}

std::unique_ptr<McpRelay::Registration> McpRelay::register_turn(const std::string& session, RelayTurn turn) {
  std::shared_ptr<Turn> replaced;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    serial = next_serial_++;
    auto entry = std::make_shared<Turn>();
    entry->admitted = std::move(turn);
    entry->serial = serial;
    replaced = std::exchange(turns_[session], std::move(entry));
  }
  stop_servers(std::move(replaced));
  return std::make_unique<Registration>(self_, session, serial);
}

void McpRelay::end_turn(const std::string& session, std::uint64_t serial) {
  std::shared_ptr<Turn> ended;  // its servers stop outside the lock
  {
    std::lock_guard lock(mutex_);
    auto found = turns_.find(session);
    if (found == turns_.end() || found->second->serial != serial) return;
    ended = std::move(found->second);
    turns_.erase(found);
  }
  stop_servers(std::move(ended));
}

tarn_core::agents::ToolOutcome McpRelay::relay(const tarn_core::agents::McpRelayCall& call) {
  std::shared_ptr<Link> link;
  std::shared_ptr<Link> closed;  // stops its server outside the lock
  json::Value entry;
  std::filesystem::path bot_dir;
  RelayedCallCheck check;
  {
    std::lock_guard lock(mutex_);
    auto turn = turns_.find(call.session_id);
    if (turn == turns_.end()) {
      tarn_core::log::info(kLogTarget, "an MCP relay of a session with no running turn was refused");
      return std::unexpected(std::string(kNotFound));
    }
    const auto& admitted = turn->second->admitted;
    const auto server = admitted.servers.find(call.server);
    if (admitted.bot != call.bot || server == admitted.servers.end()) {
      tarn_core::log::info(kLogTarget, "an MCP relay for a bot or server that the turn does not admit was refused");
      return std::unexpected(std::string(kForbidden));
    }
    auto& links = turn->second->links;
    const std::string key = call.server + '\n' + call.relay;
    auto found = links.find(key);
    if (call.close) {
      if (found != links.end()) {
        closed = std::move(found->second);
        closed->closed = true;
        links.erase(found);
      }
      return messages(std::nullopt);
    }
    if (found == links.end()) {
      if (links.size() >= kMaxRelaysPerTurn) return std::unexpected(std::string(kTooMany));
      found = links.emplace(key, std::make_shared<Link>()).first;
    }
    link = found->second;
    entry = server->second;
    bot_dir = admitted.bot_dir;
    check = admitted.check;
  }
  if (!call.message) return messages(std::nullopt);
  std::lock_guard lock(link->mutex);
  if (link->closed) return std::unexpected(std::string(kNotFound));
  return messages(answer(*link, entry, bot_dir, *call.message, call.server, check));
}

}  // namespace tarn::bots::mcp
