// The connector tools' operations: the catalogue's reads of the granted connections.
#include "bots/tools/connector_tools.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "bots/connectors/connector_reads.hpp"

namespace tarn::bots::tools {

namespace {

// The view points into the caller's string, so it must not outlive the record it came from. An
// absent id stays absent instead of becoming an empty selection.
std::optional<std::string_view> selection_of(const std::optional<std::string>& repository_id) {
  if (!repository_id) return std::nullopt;
  return std::string_view(*repository_id);
}

}  // namespace

ConnectorOperations catalog_connector_operations() {
  ConnectorOperations operations;
  // None of the three closures captures anything: the state and the bot arrive with each call, so
  // one set of operations can serve several bots.
  operations.read = [](bot_catalog::CatalogState& state, std::string_view bot, const CatalogRead& read) {
    return broker_client::connector_read(state, bot, read);
  };
  operations.read_pull_request = [](bot_catalog::CatalogState& state, std::string_view bot, const Pull& pull) {
    // The record is alive for the whole call, which keeps the view from selection_of valid.
    return bot_catalog::read_github_pull_request(state, bot, selection_of(pull.repository_id), pull.number,
                                                 pull.page);
  };
  operations.prepare_review = [](bot_catalog::CatalogState& state, std::string_view bot, const Prepare& prepare) {
    return bot_catalog::prepare_github_review(state, bot, selection_of(prepare.repository_id), prepare.number,
                                              prepare.revision, prepare.draft);
  };
  return operations;
}

}  // namespace tarn::bots::tools
