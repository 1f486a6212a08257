#pragma once
// The one pull request a trigger turn may read: the job's own, at the head
// commit its event reported. It blocks on the network; the trigger runtime
// calls it off the UI thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bots/accounts/catalog_state.hpp"

namespace tarn::bots::broker_client {

inline constexpr std::string_view kNoLocalCredentials = "This connection does not use local GitHub credentials.";
inline constexpr std::string_view kPullMovedOn = "The pull request changed or closed. Wait for its next event.";
inline constexpr std::string_view kPullUnreadable = "The pull request response could not be read.";

/// The pull request's details when `page` is none, else that page of its
/// changed files, as compact JSON text; or the sentence for the bot. Nothing
/// is answered unless the pull request is still open at `head_sha` in the
/// granted repository and installation, and the bot's identity and grant are
/// the same after the read as before it.
std::expected<std::string, std::string> read_trigger_pull_request(bot_catalog::CatalogState& state,
                                                                  std::string_view bot_id, std::uint64_t repository_id,
                                                                  std::uint64_t number, std::string_view head_sha,
                                                                  std::optional<std::uint32_t> page);

}  // namespace tarn::bots::broker_client
