// Connects an official GitHub account with the connector settings' own
// writers and grants one repository of it to a bot, as the catalogue does
// once the owner signed in through the broker, for the whole-app tests:
// catalog_grant_writer <bots-folder> <bot> <broker-base> <session> <grant> <installation> <repository> <label>
// The tokens are the broker fake's, read from the command line.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/owner_key.hpp"
#include "bots/store/bot_folder.hpp"

int main(int argc, char** argv) {
  using namespace tarn::bots;
  if (argc != 9) {
    std::fputs("usage: catalog_grant_writer <bots-folder> <bot> <broker-base> <session> <grant> <installation> "
               "<repository> <label>\n",
               stderr);
    return 2;
  }
  const std::string base = argv[3];
  auto bot_dir = existing_bot_dir(argv[1], argv[2]);
  if (!bot_dir) {
    std::fprintf(stderr, "%s\n", bot_dir.error().c_str());
    return 1;
  }
  auto owner = bot_catalog::ensure_owner_key(*bot_dir);
  if (!owner) {
    std::fprintf(stderr, "%s\n", owner.error().c_str());
    return 1;
  }
  bot_catalog::CatalogState state(argv[1]);
  if (auto added = bot_catalog::add_account(state, "octo", CatalogProvider::Github,
                                            GithubOfficialSecret{.origin = base, .token = argv[4]});
      !added) {
    std::fprintf(stderr, "%s\n", added.error().c_str());
    return 1;
  }
  auto saved = bot_catalog::load_connector_settings(state);
  if (!saved || saved->accounts.empty()) {
    std::fputs("the account was not saved\n", stderr);
    return 1;
  }
  ScopedRepository repository{.installation = std::strtoull(argv[6], nullptr, 10),
                              .repository = std::strtoull(argv[7], nullptr, 10),
                              .label = argv[8],
                              .official = OfficialScope{.origin = base, .generation = "g-1", .token = argv[5]},
                              .can_comment = true};
  if (auto granted = bot_catalog::assign_account(state, saved->accounts.front().id, repository, *owner); !granted) {
    std::fprintf(stderr, "%s\n", granted.error().c_str());
    return 1;
  }
  return 0;
}
