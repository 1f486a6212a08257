/*
 * Creates one GitHub client per state on first use, even under concurrent calls, and returns a
 * copy of it.
 */
#include "bots/accounts/catalog_state.hpp"

#include "bots/accounts/github_transport.hpp"

namespace tarn::bots::bot_catalog {

tarn_github::catalog_github::GitHubRestClient shared_github_client(CatalogState& state) {
  std::call_once(state.github_client_made, [&] { state.github_client = new_github_rest_client(); });
  return *state.github_client;
}

}  // namespace tarn::bots::bot_catalog
