#pragma once
// An admitted check on the exact commit of a pull request: the commit's
// tracked files written into a disposable folder from the registered
// checkout's object store (never fetched, never a worktree), and the owner's
// command run there isolated, with limits on time, memory, processes and disk.

#include <expected>
#include <string>
#include <string_view>

#include "bots/isolation/isolated_run.hpp"
#include "bots/model/check_records.hpp"
#include "bots/model/registered_repos.hpp"

namespace tarn::bots::trigger_checks {

/// How a check's command runs: the isolated run with the check's resource limits.
isolation::IsolationSetup check_isolation_setup();

/// Runs `profile` on commit `sha` of its registered local checkout; every
/// refusal is one sentence for the bot, and the folder is gone when it returns.
std::expected<CheckRun, std::string> run_trigger_check(RegisteredRepos& repos, const CheckProfile& profile,
                                                       std::string_view sha);

}  // namespace tarn::bots::trigger_checks
