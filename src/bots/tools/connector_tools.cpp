/*
 * Answers the four connector tools: it settles whether the call is allowed at all, reads the
 * arguments into a record, and runs the matching operation on the runtime under a bounded wait.
 * Reads return their text directly, while a prepared review goes on to become a request card in
 * the chat. The rows share one constant environment, but ask the service for its catalogue on each
 * call.
 */
#include "bots/tools/connector_tools.hpp"

#include <fmt/format.h>

#include <utility>

#include "bots/accounts/connector_list.hpp"
#include "bots/model/access_records.hpp"
#include "bots/tools/request_tool.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

// The arguments as the record, or the tool's own refusal; arrays never read as records here.
template <typename T>
std::expected<T, std::string> read_arguments(const json::Value& arguments, std::string_view refusal) {
  // Without objects_only, an array such as ["github","summarize_repository"] could be read as a
  // record by position.
  auto read = json::from_value<T>(arguments, json::ReadRules{.objects_only = true});
  // The parser's own detail is dropped in favour of one fixed sentence that tells the bot what to
  // provide.
  if (!read) return std::unexpected(std::string(refusal));
  return std::move(*read);
}

ToolOutcome file_review_card(BotChat* chat, const BotToolContext& context, PreparedGitHubReview prepared) {
  // Filing the card is the one step that needs a chat, so a null chat leaves the reads working.
  if (!chat) return std::unexpected(std::string(kConnectorsUnavailable));
  // Built before prepared is moved into the request; repository octo/shop and number 7 give
  // "octo/shop #7".
  std::string item = fmt::format("{} #{}", prepared.repository, prepared.review.number);
  PreparedRequest request{.request = AccessRequest{.kind = RequestKind::GithubReview,
                                                   .items = {std::move(item)},
                                                   .github_review = std::move(prepared)},
                          .label = "GitHub review"};
  return submit_access_request(*chat, context, std::move(request), std::string(kPublishReviewAsk));
}

}  // namespace

ToolOutcome run_connector_tool(const ConnectorToolEnv& env, std::shared_ptr<bot_catalog::CatalogState> connectors,
                               const BotToolContext& context, std::string_view tool, const json::Value& arguments) {
  if (!context.direct_chat()) return std::unexpected(std::string(kConnectorsInChat));
  if (!connectors || !env.runtime) return std::unexpected(std::string(kConnectorsUnavailable));
  // The jobs below hold the operation, the catalogue, this id and the record by value, because a
  // job can still be running after the wait has given up and this call has returned.
  const std::string bot = context.bot_id;
  // Answered on the calling thread, without looking at the arguments.
  if (tool == "bot_connector_list") return bot_catalog::connector_grant_for_bot(*connectors, bot);
  if (tool == "bot_connector_read") {
    auto read = read_arguments<CatalogRead>(arguments, kCheckReadArguments);
    if (!read) return std::unexpected(std::move(read.error()));
    return wait_for_connector<std::string>(
        *env.runtime,
        [operation = env.operations.read, connectors, bot, read = std::move(*read)] {
          return operation(*connectors, bot, read);
        },
        env.wait);
  }
  if (tool == "bot_github_read_pull_request") {
    auto pull = read_arguments<Pull>(arguments, kPullArguments);
    if (!pull) return std::unexpected(std::move(pull.error()));
    return wait_for_connector<std::string>(
        *env.runtime,
        [operation = env.operations.read_pull_request, connectors, bot, pull = std::move(*pull)] {
          return operation(*connectors, bot, pull);
        },
        env.wait);
  }
  // Any other tool name ends up here, so a fifth row needs its own branch above.
  auto prepare = read_arguments<Prepare>(arguments, kPrepareArguments);
  if (!prepare) return std::unexpected(std::move(prepare.error()));
  auto prepared = wait_for_connector<PreparedGitHubReview>(
      *env.runtime,
      [operation = env.operations.prepare_review, connectors, bot, prepare = std::move(*prepare)] {
        return operation(*connectors, bot, prepare);
      },
      env.wait);
  // A refused or late preparation returns here, before a card can be filed.
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return file_review_card(env.chat.get(), context, std::move(*prepared));
}

void add_connector_tools(BotToolService& service, ConnectorToolEnv env) {
  auto shared = std::make_shared<const ConnectorToolEnv>(std::move(env));
  for (std::string_view name :
       {"bot_connector_list", "bot_connector_read", "bot_github_read_pull_request", "bot_github_prepare_review"}) {
    service.add_tool({std::string(name), std::string(kConnectorsInChat),
                      [shared, tool = std::string(name)](const BotToolService& tools, const BotToolContext& context,
                                                         const json::Value& arguments) {
                        // The catalogue is looked up at call time, so it may be set on the service
                        // after the rows were added.
                        return run_connector_tool(*shared, tools.connectors(), context, tool, arguments);
                      }});
  }
}

}  // namespace tarn::bots::tools
