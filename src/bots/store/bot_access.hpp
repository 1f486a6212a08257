#pragma once
// What approving a bot's access request does, by kind, and the texts the bot
// is told afterwards.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/access_records.hpp"
#include "bots/store/configuration_applier.hpp"
#include "bots/model/registered_repos.hpp"
#include "team/team_service.hpp"

namespace tarn::bots {

inline constexpr std::string_view kNoWaitingRequest = "there is no access request waiting for an answer with that id";
inline constexpr std::string_view kProjectGone = "that project is no longer registered in Tarn";
inline constexpr std::string_view kWorkersCannotRestore =
    "this old request cannot restore project access; ask for project access again";
inline constexpr std::string_view kNoConfigurationApplier = "configuration changes cannot be applied in this Tarn";
// Without the connector catalogue no connected account can be read or published to.
inline constexpr std::string_view kConnectorsUnavailable = "Connected accounts are unavailable.";
inline constexpr std::string_view kConfigurationRefused =
    "A pessoa recusou a proposta de configuração. Nada foi alterado. Não aplique essa mudança nem a repita sem um "
    "pedido novo da pessoa; diga isso a ela.";
inline constexpr std::string_view kReviewRefused =
    "The owner refused to post this review. Do not publish or ask again without a new request.";

/// The services approving a request may need; a missing one refuses the kinds that need it.
struct AccessServices {
  std::filesystem::path root;
  RegisteredRepos* repos = nullptr;
  team::TeamService* team = nullptr;
  ConfigurationApplier* configuration = nullptr;
};

/// Checks the patterns, adds them to the bot's `commands` and answers the list
/// after the change; a list cut to 50 fails after the cut one is stored.
std::expected<std::vector<std::string>, std::string> grant_command_patterns(const std::filesystem::path& root,
                                                                            const std::string& bot_id,
                                                                            const std::vector<std::string>& patterns);

/// Applies the approved request `request_id` of bot `bot_id`; answers the text the bot continues with.
std::expected<std::string, std::string> apply_access_request(const AccessServices& services, const std::string& bot_id,
                                                             const std::string& request_id,
                                                             const AccessRequest& request);

}  // namespace tarn::bots
