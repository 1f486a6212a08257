/*
 * Adapts the workspace service to the RegisteredRepos interface, so bot code can read projects and
 * their worktrees without the workspace's own types. Each call asks the service again and copies
 * the answer; nothing is cached.
 */
#include "bots/commands/workspace_registered_repos.hpp"

#include "error/app_error.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/worktree_commands.hpp"

namespace tarn::bots {
namespace {

namespace commands = workspace::workspace_commands;

class WorkspaceRepos final : public RegisteredRepos {
 public:
  explicit WorkspaceRepos(std::shared_ptr<workspace::WorkspaceService> service) : service_(std::move(service)) {}

  // A failed listing gives an empty list, as this signature has no way to carry an error. A caller
  // can't tell it from a workspace without projects.
  std::vector<RegisteredProject> all_projects() override {
    std::vector<RegisteredProject> projects;
    auto listed = commands::list_repos(*service_);
    if (!listed) return projects;
    for (const workspace::Repo& repo : *listed) projects.push_back({repo.id, repo.name});
    return projects;
  }

  // Unlike the project list, a failure here reaches the caller, as display text.
  std::expected<std::vector<ProjectCheckout>, std::string> project_worktrees(const std::string& id) override {
    auto listed = commands::list_worktrees(*service_, id);
    if (!listed) return std::unexpected(error::display_text(listed.error()));
    std::vector<ProjectCheckout> checkouts;
    for (const workspace::WorktreeInfo& worktree : *listed) {
      ProjectCheckout checkout;
      checkout.path = worktree.path;
      checkout.is_main = worktree.is_main;
      checkout.prunable = worktree.prunable;
      checkout.name = worktree.name;
      checkout.branch = worktree.branch;
      // Only a worktree with a destination gets host fields; for the others they keep their
      // defaults.
      if (worktree.destination) {
        checkout.host_id = worktree.destination->host_id;
        checkout.host_label = worktree.destination->label;
      }
      checkouts.push_back(std::move(checkout));
    }
    return checkouts;
  }

 private:
  std::shared_ptr<workspace::WorkspaceService> service_;
};

}  // namespace

std::shared_ptr<RegisteredRepos> workspace_registered_repos(std::shared_ptr<workspace::WorkspaceService> service) {
  return std::make_shared<WorkspaceRepos>(std::move(service));
}

}  // namespace tarn::bots
