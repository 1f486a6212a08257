#pragma once
// The registered projects as bot code sees them, from the store up and the
// trigger checks below it. The workspace service is the app's: the app
// registers the one implementation at setup.

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarn::bots {

/// A registered project: its id and its name.
struct RegisteredProject {
  std::string id;
  std::string name;
};

/// One checkout of a registered project.
struct ProjectCheckout {
  std::string path;
  bool is_main = false;
  bool prunable = false;
  std::string name;
  std::optional<std::string> branch;  // none when HEAD is detached
  std::optional<std::string> host_id;  // a checkout on an SSH host
  std::string host_label;
};

class RegisteredRepos {
 public:
  virtual ~RegisteredRepos() = default;
  /// Every registered project; a list that cannot be read is left out.
  virtual std::vector<RegisteredProject> all_projects() = 0;
  /// The checkouts of the project with that id, or the workspace's error text.
  virtual std::expected<std::vector<ProjectCheckout>, std::string> project_worktrees(const std::string& id) = 0;
};

}  // namespace tarn::bots
