#pragma once
// The pull-request operations on the host, each re-checking on the host that
// the pull request the desktop acted on is still the branch's, before gh
// changes anything.

#include <filesystem>

#include "remote_wire/link_messages.hpp"
#include "remote_wire/operations.hpp"

namespace tarn_server::dispatch {

remote_wire::Outcome pr_action(const std::filesystem::path& worktree, const remote_wire::operation::PrAction& op);
remote_wire::Outcome pr_files(const std::filesystem::path& worktree, const remote_wire::operation::PrFiles& op);
remote_wire::Outcome pr_discussion(const std::filesystem::path& worktree, const remote_wire::operation::PrDiscussion& op);
remote_wire::Outcome pr_comment(const std::filesystem::path& worktree, const remote_wire::operation::PrComment& op);
remote_wire::Outcome reply(const std::filesystem::path& worktree, const remote_wire::operation::Reply& op);
remote_wire::Outcome resolve(const std::filesystem::path& worktree, const remote_wire::operation::Resolve& op);
remote_wire::Outcome check_log(const std::filesystem::path& worktree, const remote_wire::operation::CheckLog& op);
remote_wire::Outcome create_pr(const std::filesystem::path& worktree, const remote_wire::operation::CreatePr& op);

}  // namespace tarn_server::dispatch
