/*
 * Calls shared_github_client from eight threads on one new state and requires every returned copy
 * to expose the same shared object, which a second construction of the client would break.
 */
#include "bots/accounts/catalog_state.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn::bots::bot_catalog {
namespace {

TEST(CatalogState, EveryCallerSharesTheOneGitHubClientAndItsPause) {
  CatalogState state(test_support::make_temp_dir("state"));
  EXPECT_EQ(state.settings_path, state.bots_root / "bot-catalog-accounts.json");
  std::vector<const void*> seen(8);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, so seen needs no lock.
    callers.emplace_back([&, i] { seen[i] = &shared_github_client(state).shared(); });
  }
  for (auto& caller : callers) caller.join();
  for (const void* shared : seen) EXPECT_EQ(shared, seen.front());
}

}  // namespace
}  // namespace tarn::bots::bot_catalog
