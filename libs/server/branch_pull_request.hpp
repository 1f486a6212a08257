#pragma once
// The pull request of a host checkout's current branch, found through gh's
// list of the pull requests whose head is that branch.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/pull_request/pull_request_lookup.hpp"

namespace tarn_server::dispatch {

/// None on a detached HEAD (gh is not run) or when the branch has no pull
/// request of this repository; the lookup's failure otherwise.
tarn_core::pull_request::LookupResult lookup_pull_request(const std::filesystem::path& checkout);

/// True when `answer` is a pull request numbered `number` whose head is `head` (not empty).
bool same_pull_request(const std::optional<tarn_core::pull_request::PullRequest>& answer, std::uint32_t number,
                       std::string_view head);

}  // namespace tarn_server::dispatch
