/*
 * Defines the commands that manage agent hooks and write agent prompts, each as a job function
 * bound to a command name. The hook jobs copy the shared HookTargets and pass the copy to
 * hook_install or agent_catalog. The prompt jobs write a local file through write_prompt, or ask
 * the worktree's host to write it when the worktree is reached over SSH. Errors from the core
 * libraries are turned into AppError on the way out. All the commands run in blocking mode, since
 * they work with files, processes or a connection.
 */
#include "agents/agent_commands.hpp"

#include <expected>

#include "agents/agent_catalog.hpp"
#include "changes/worktree_routing.hpp"
#include "core/agents/hook_install.hpp"
#include "core/prompt_file.hpp"
#include "error/app_error.hpp"

namespace tarn::agents {
namespace {

namespace ta = tarn_core::agents;
using Targets = ipc::State<ta::HookTargets>;
template <typename T>
using Result = std::expected<T, error::AppError>;

// Each job works on its own copy, so no lock is held while files change.
// Neither fails: unreadable settings are reported as the state "error".
Result<std::vector<AgentEntry>> agent_catalog_job(Targets targets) { return agent_catalog(ta::HookTargets(*targets)); }

// Answers with the status that the installation itself returns, so the caller need not ask for it
// again.
Result<ta::HookInstallStatus> install_hooks_job(ta::HarnessId harness, Targets targets) {
  auto status = ta::hook_install::install_harness_hooks(ta::HookTargets(*targets), harness);
  if (!status) return std::unexpected(error::AppError(status.error()));
  return std::move(*status);
}

// Mirrors install_hooks_job, and likewise answers with the status left after the change.
Result<ta::HookInstallStatus> remove_hooks_job(ta::HarnessId harness, Targets targets) {
  auto status = ta::hook_install::remove_harness_hooks(ta::HookTargets(*targets), harness);
  if (!status) return std::unexpected(error::AppError(status.error()));
  return std::move(*status);
}

// Has no error branch: whatever goes wrong while reading has to show in the status value.
Result<ta::HookInstallStatus> hook_status_job(ta::HarnessId harness, Targets targets) {
  return ta::hook_install::harness_hook_status(ta::HookTargets(*targets), harness);
}

// Shared by both prompt commands, so a local worktree gets the same kind of file whichever command
// is used.
Result<std::string> write_prompt(const std::string& prompt) {
  auto path = tarn_core::file_image::write_prompt_file(prompt);
  if (!path) return std::unexpected(error::AppError(path.error()));
  return path->string();
}

Result<std::string> write_agent_prompt_job(std::string prompt) { return write_prompt(prompt); }

// An SSH worktree's prompt is written on its host, for an agent started there.
Result<std::string> prepare_agent_prompt_job(std::string worktree_path, std::string prompt,
                                             ipc::State<workspace::WorkspaceService> workspace) {
  // The path decides where the prompt goes, so a worktree that can't be resolved fails before any
  // file is written.
  auto target = changes::resolve_command_worktree(*workspace, worktree_path);
  if (!target) return std::unexpected(target.error());
  // get_if gives null for any other kind of worktree, and the prompt is then written on this
  // machine.
  const auto* ssh = std::get_if<changes::SshWorktree>(&*target);
  if (!ssh) return write_prompt(prompt);
  namespace sc = remote::server_connection;
  auto answer = sc::call_prepare_prompt(*ssh->slot, remote_wire::Request{remote_wire::request::PreparePrompt{prompt}});
  if (!answer) {
    // Only a refusal sent by the server itself keeps the kind ChangeRefused. A lost connection, or
    // another server failure, becomes Internal; the message text is passed on in both cases.
    const bool refused = answer.error().kind == sc::ConnectionError::Kind::Server &&
                         answer.error().failure_kind == remote_wire::RpcFailureKind::ChangeRefused;
    return std::unexpected(error::AppError::Carried{refused ? error::IpcErrorKind::ChangeRefused
                                                            : error::IpcErrorKind::Internal,
                                                    sc::fmt_connection_error(answer.error())});
  }
  // The answer is JSON from the host, so its shape is tested step by step. A non-object, a missing
  // path or a path that is not a string falls through to the error below.
  if (const auto* object = answer->as_object()) {
    if (const auto* path = object->find("path"); path && path->as_string()) return *path->as_string();
  }
  return std::unexpected(
      error::AppError::Carried{error::IpcErrorKind::Internal, "The host did not return a prompt path"});
}

}  // namespace

// In these entries args names the job's parameters in order, without the ipc::State ones. Adding
// or reordering a job's parameters means changing args too.
constinit const ipc::CommandEntry kWriteAgentPromptCommand = ipc::command<&write_agent_prompt_job>(
    {.name = "write_agent_prompt", .args = {"prompt"}, .run = ipc::RunMode::Blocking,
     .doc = "Writes a prompt of at most 500,000 bytes to a new private file and answers its path."});
constinit const ipc::CommandEntry kPrepareAgentPromptCommand = ipc::command<&prepare_agent_prompt_job>(
    {.name = "prepare_agent_prompt", .args = {"worktree_path", "prompt"}, .run = ipc::RunMode::Blocking,
     .doc = "Writes a prompt file on the machine of the worktree, for an agent started there, and answers its path."});

constinit const ipc::CommandEntry kAgentCatalogCommand = ipc::command<&agent_catalog_job>(
    {.name = "agent_catalog", .run = ipc::RunMode::Blocking,
     .doc = "Every supported agent: whether its CLI is on PATH and how far Tarn's hooks are in its settings."});
constinit const ipc::CommandEntry kInstallHooksCommand = ipc::command<&install_hooks_job>(
    {.name = "install_hooks", .args = {"harness"}, .run = ipc::RunMode::Blocking,
     .doc = "Writes Tarn's hooks, skill and CLI permission into the agent's settings."});
constinit const ipc::CommandEntry kRemoveHooksCommand = ipc::command<&remove_hooks_job>(
    {.name = "remove_hooks", .args = {"harness"}, .run = ipc::RunMode::Blocking,
     .doc = "Removes what Tarn wrote into the agent's settings, and nothing of the user's."});
// How far Tarn's hooks are in the agent's settings.
constinit const ipc::CommandEntry kHookStatusCommand = ipc::command<&hook_status_job>(
    {.name = "hook_status", .args = {"harness"}, .run = ipc::RunMode::Blocking});

}  // namespace tarn::agents
