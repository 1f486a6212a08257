#include "core/agents/mcp_relay_client.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <cstdlib>
#include <expected>

#include "core/agents/hook_records.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/hub_client.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn_core::agents::mcp_relay_client {
namespace {

using namespace std::chrono_literals;

// Longer than the server side gives a start and a call, so that its own
// time-out text, not a cut connection, reaches the engine.
constexpr std::chrono::milliseconds kAnswerLimit = 90s;

struct Relay {
  std::string bot;
  std::string server;
  std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
  std::string session;
  hub_address::HubEndpoint endpoint;
};

// One line of input without its line feed; none at the end of input, or past the limit.
std::optional<std::string> read_line(std::FILE* in, bool& too_long) {
  std::string line;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (c == '\n') return line;
    if (line.size() == kLineLimit) {
      too_long = true;
      return std::nullopt;
    }
    line += static_cast<char>(c);
  }
  if (line.empty()) return std::nullopt;
  return line;
}

// The hub's answer body, or the text of why the call went nowhere.
std::expected<json::Value, std::string> post(const Relay& relay, std::optional<json::Value> message, bool close) {
  const McpRelayCall call{.session_id = relay.session,
                          .bot = relay.bot,
                          .server = relay.server,
                          .relay = relay.id,
                          .message = std::move(message),
                          .close = close};
  const std::string request = hub_client::build_request("/agent-mcp", "X-Tarn-Token: " + relay.endpoint.token,
                                                        "Content-Type: application/json", json::to_json(call));
  auto answer = hub_client::exchange(relay.endpoint.socket, request, {.write_limit = 5s, .read_limit = kAnswerLimit, .door = relay.endpoint.door});
  if (!answer) return std::unexpected(std::string("Tarn could not be reached"));
  const auto split = answer->find("\r\n\r\n");
  if (split == std::string::npos || !answer->starts_with("HTTP/1.1 ")) {
    return std::unexpected(std::string("Tarn's answer was not understood"));
  }
  if (!answer->starts_with("HTTP/1.1 200")) {
    const auto line_end = answer->find("\r\n");
    return std::unexpected("Tarn refused the relay (" + answer->substr(9, line_end - 9) + ")");
  }
  auto body = json::parse(std::string_view(*answer).substr(split + 4));
  if (!body || !body->is_object()) return std::unexpected(std::string("Tarn's answer was not understood"));
  return std::move(*body);
}

void write_line(std::FILE* out, const json::Value& message) {
  std::fputs((json::write(message) + "\n").c_str(), out);
  std::fflush(out);
}

// A refused request still gets its answer, so that the engine shows why.
void answer_refusal(std::FILE* out, const json::Value& message, const std::string& why) {
  const auto* object = message.as_object();
  const auto* id = object != nullptr ? object->find("id") : nullptr;
  if (id == nullptr || object->find("method") == nullptr) return;
  json::Object error{{"code", -32603}, {"message", "This MCP server is unavailable: " + why + "."}};
  write_line(out, json::Object{{"jsonrpc", "2.0"}, {"id", *id}, {"error", std::move(error)}});
}

}  // namespace

std::optional<int> run_mcp_relay(const std::vector<std::string>& args, const RelayIo& io) {
  if (args.size() < 2 || args[1] != kFlag) return std::nullopt;
  if (args.size() != 4) {
    std::fputs("usage: tarn-ide --mcp-relay <bot> <server>\n", io.err);
    return 2;
  }
  auto session = hub_address::session_id_from_env();
  auto endpoint = hub_address::endpoint_from_env();
  if (!session || !endpoint) {
    std::fputs("tarn-ide --mcp-relay runs only inside a bot turn of Tarn\n", io.err);
    return 1;
  }
  const Relay relay{.bot = args[2], .server = args[3], .session = std::move(*session), .endpoint = std::move(*endpoint)};
  bool too_long = false;
  while (auto line = read_line(io.in, too_long)) {
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!hub_address::is_utf8(*line)) continue;
    auto message = json::parse(*line);
    if (!message) continue;  // not JSON: nothing to answer
    auto answered = post(relay, *message, false);
    if (!answered) {
      answer_refusal(io.out, *message, answered.error());
      std::fputs(("tarn-ide --mcp-relay: " + answered.error() + "\n").c_str(), io.err);
      return 1;
    }
    const auto* messages = answered->as_object()->find("messages");
    if (messages == nullptr || !messages->is_array()) continue;
    for (const auto& out : *messages->as_array()) write_line(io.out, out);
  }
  // The server stops with the relay; a lost close is made up for at the turn's end.
  (void)post(relay, std::nullopt, true);
  if (too_long) {
    std::fputs("tarn-ide --mcp-relay: a message passed the 1 MiB limit\n", io.err);
    return 1;
  }
  return 0;
}

}  // namespace tarn_core::agents::mcp_relay_client
