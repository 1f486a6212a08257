/*
 * Fetches the account's model list over HTTPS and turns it into picker options, or into a state
 * with one sentence saying why there are none. chatgpt_model_catalog checks the plan switch, then
 * takes a token, then hands it to request_models, and the first of these that fails decides the
 * state. request_models gathers the body under a size cap, parses it and passes the entries one by
 * one to parse_model_option. The set of slugs lives for one request, so duplicates are judged
 * within a single answer.
 */
#include "bots/engines/chatgpt/chatgpt_model_catalog.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "base/http_exchange.hpp"
#include "base/service_origins.hpp"
#include "bots/engines/chatgpt/usage_errors.hpp"
#include "core/json_member.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;
using namespace std::chrono_literals;

constexpr std::string_view kPlanUsageOff = "Turn on ChatGPT plan usage in Settings → Bots & accounts.";

// Covers a transfer that broke after the head had arrived; a connection that never answered gets
// its sentence in request_models.
std::string read_failure_text(const http::Failure& failure) {
  switch (failure.kind) {
    case http::Failure::Kind::TimedOut:
    case http::Failure::Kind::TooSlow:
      return "The ChatGPT model catalog download timed out. Try Refresh models.";
    case http::Failure::Kind::Transport:
      return "The ChatGPT model catalog download was interrupted. Try Refresh models.";
    case http::Failure::Kind::Ended:
      break;
  }
  return "Tarn could not finish reading the ChatGPT model catalog.";
}

}  // namespace

std::optional<ModelOption> parse_model_option(const json::Value& entry, std::set<std::string>& seen) {
  const auto* visibility = string_member(entry, "visibility");
  if (!visibility || *visibility != "list") return std::nullopt;
  const auto* slug = string_member(entry, "slug");
  if (!slug) return std::nullopt;
  const auto id = tarn_core::text::trim_unicode(*slug);
  if (id.empty()) return std::nullopt;
  const auto* display_name = string_member(entry, "display_name");
  if (!display_name) return std::nullopt;
  const auto name = tarn_core::text::trim_unicode(*display_name);
  if (name.empty()) return std::nullopt;
  // The slug is recorded only after the name has passed, so an entry with a blank name does not
  // use up its slug. With " gpt-a " named "  " followed by "gpt-a" named "A", the second is kept,
  // and a later "gpt-a " is dropped because ids are compared trimmed.
  if (!seen.insert(std::string(id)).second) return std::nullopt;
  ModelOption option{.id = std::string(id), .name = std::string(name), .description = std::nullopt};
  if (const auto* description = string_member(entry, "description")) {
    const auto text = tarn_core::text::trim_unicode(*description);
    if (!text.empty()) option.description = std::string(text);
  }
  return option;
}

std::expected<std::vector<ModelOption>, std::string> request_models(const ChatGptToken& token) {
  http::Request request;
  request.url = service::openai_api_base() + "/models";
  request.headers = {{"Authorization", "Bearer " + token.text()}, {"Accept", "application/json"}};
  // The request holds a pointer to the token's stop switch, so the token must outlive the
  // exchange.
  request.stop = &token.stop();
  request.timeout = 15s;
  request.connect_timeout = 8s;
  request.head_timeout = 15s;
  request.no_proxy = true;
  // Stays empty until an answer begins, which is how a failed connection is told from a broken
  // download below.
  std::optional<http::Head> head;
  std::string body;
  bool too_large = false;
  const auto on_head = [&](const http::Head& answer) {
    head = answer;
    return true;
  };
  const auto on_body = [&](std::string_view bytes) {
    const bool ok = head->status >= 200 && head->status <= 299;
    const std::size_t limit = ok ? kMaxCatalogBytes : kErrorBodyLimit;
    // A body of exactly the limit passes. With 4194300 bytes held and 10 more arriving, 4 are
    // appended and false ends the transfer. body never grows past the limit, so the subtraction
    // cannot wrap.
    if (body.size() + bytes.size() > limit) {
      body.append(bytes.substr(0, limit - body.size()));
      // Only a successful answer is reported as too large; a cut error body still goes to the
      // status check with the bytes it has.
      too_large = ok;
      return false;
    }
    body.append(bytes);
    return true;
  };
  const auto done = http::exchange(request, on_head, on_body);
  if (!head) {
    const auto& failure = done.error();
    if (failure.kind == http::Failure::Kind::TimedOut || failure.connect_timed_out) {
      return std::unexpected(std::string("ChatGPT did not answer in time."));
    }
    return std::unexpected(std::string("Could not connect to ChatGPT."));
  }
  // The status is judged before the size and transfer errors, because cutting a long error body
  // also ends the exchange early and would otherwise hide the refusal.
  if (auto refused = check_response_status(*head, body)) return std::unexpected(std::move(*refused));
  const auto request_id = kept_request_id(*head);
  const auto failed = [&](std::string text) {
    if (request_id) text += " (request " + *request_id + ")";
    return std::unexpected(std::move(text));
  };
  if (too_large) return failed("The ChatGPT model catalog exceeded Tarn's 4 MiB limit.");
  if (!done) return failed(read_failure_text(done.error()));
  auto parsed = json::parse(body);
  if (!parsed) return failed("ChatGPT returned an unreadable model catalog.");
  const auto* fields = parsed->as_object();
  const auto* entries = fields ? fields->find("models") : nullptr;
  if (!entries || !entries->is_array()) return failed("ChatGPT did not return the account's model catalog.");
  std::vector<ModelOption> models;
  std::set<std::string> seen;
  for (const auto& entry : *entries->as_array()) {
    if (auto option = parse_model_option(entry, seen)) models.push_back(std::move(*option));
  }
  return models;
}

BotModelCatalog chatgpt_model_catalog(ChatGptAccess& access) {
  const auto without_models = [](ModelCatalogState state, std::string detail) {
    return BotModelCatalog{.models = {}, .state = state, .detail = std::move(detail)};
  };
  // Plan usage off asks nothing of the network.
  if (!access.plan_usage_on()) return without_models(ModelCatalogState::Disabled, std::string(kPlanUsageOff));
  auto token = access.access_token();
  if (!token) return without_models(token.error().state, std::move(token.error().text));
  auto models = request_models(*token);
  if (!models) return without_models(ModelCatalogState::Unavailable, std::move(models.error()));
  // Must come before the return, which moves the list out of models.
  access.keep_models(*token, *models);
  return BotModelCatalog{.models = std::move(*models), .state = ModelCatalogState::Ready, .detail = std::nullopt};
}

}  // namespace tarn::bots::chatgpt_engine
