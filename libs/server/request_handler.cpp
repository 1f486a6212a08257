/*
 * Picks the handler for a request by its variant alternative and turns what that handler gives
 * back into an outcome. Checkout requests pass through checkout_answer, worktree and terminal
 * requests are handed on to the dispatcher and the host services, and agent hooks and prompt files
 * are dealt with here. No state is kept in memory between calls; what lasts is in the server's
 * state folder, where a file lock makes hook installations take turns.
 */
#include "server/request_handler.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/agents/harness.hpp"
#include "core/agents/hook_install.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/json_record.hpp"
#include "core/prompt_file.hpp"
#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"
#include "remote_wire/answers.hpp"
#include "server/checkout_inspect.hpp"
#include "server/dispatch.hpp"
#include "server/host_services.hpp"
#include "server/managed_checkout.hpp"
#include "server/operation_failure.hpp"
#include "server/state_folder.hpp"

namespace tarn_server {
namespace fs = std::filesystem;
namespace wire = remote_wire;
namespace req = remote_wire::request;
using tarn_core::agents::HarnessId;

namespace {

wire::Outcome internal(std::string text) { return wire::RpcFailure{wire::RpcFailureKind::Internal, std::move(text)}; }
wire::Outcome refused(std::string text) { return dispatch::refused(std::move(text)); }

wire::Outcome checkout_answer(std::expected<wire::RemoteCheckout, checkout::CheckoutError> result) {
  if (!result) return dispatch::checkout_failure(result.error());
  return wire::OkValue{checkout::checkout_json(*result)};
}

// Installs the hooks of one agent program for the host's user. The checks that touch no file come
// first, so a host without the hub, the program or HOME is answered before a folder or lock file
// is made.
wire::Outcome ensure_agent(const req::EnsureAgent& request, HostServices& host) {
  const HubInfo hub = host.hub_info();
  if (!hub.socket_path) return internal(hub.start_failure.value_or("Agent hooks are unavailable on the host."));
  const std::string program(tarn_core::agents::harness::binary_name(request.harness));
  if (!program_on_path(program)) return refused(fmt::format("{} is not installed on the selected SSH host.", program));
  const char* home = std::getenv("HOME");
  if (home == nullptr) return refused("The host did not set HOME.");
  auto self = executable_path();
  if (!self) return refused("the server executable's path cannot be found");
  const fs::path state = server_state_dir();
  if (auto made = ensure_private_dir(state); !made) return refused(made.error());
  const auto targets = tarn_core::agents::hook_targets::discover_hook_targets(home, state, self->native());
  const fs::path lock_path = state / "hook-ownership.lock";
  // The file exists only to be locked and stays behind afterwards. O_CLOEXEC keeps the descriptor
  // out of programs started meanwhile, which would otherwise hold the lock on after this function
  // returned.
  tarn_core::UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return refused(os_error_text(errno));
  // The wait for another holder has no time limit. A signal during it gives EINTR, which only
  // means to ask again; other errors end the request. The lock lasts until the descriptor is
  // closed on return.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return refused(os_error_text(errno));
  }
  auto status = tarn_core::agents::hook_install::install_harness_hooks(targets, request.harness);
  if (!status) return refused(status.error().message());
  // A detail text counts as a failure whatever the state says, so it is looked at before the state
  // and gives the more exact message.
  if (status->detail) return refused(*status->detail);
  if (status->state != tarn_core::agents::HookInstallState::Installed) {
    return refused(fmt::format("Could not install {} hooks.", program));
  }
  return wire::OkValue{};
}

// Writes the prompt to a file in a private folder and answers with its path and the shell to use.
// A folder that is not private is an internal failure here, whereas ensure_agent refuses for the
// same reason.
wire::Outcome prepare_prompt(const req::PreparePrompt& request) {
  const fs::path prompts = daemon_dir(server_state_dir()) / "prompts";
  if (auto made = ensure_private_dir(prompts); !made) return internal(made.error());
  auto written = tarn_core::file_image::write_prompt_to_folder(request.text, prompts);
  if (!written) return internal(written.error().message());
  return wire::OkValue{tarn_core::json::to_value(wire::PreparedPrompt{written->native(), default_shell()})};
}

}  // namespace

bool program_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  // For the last entry find gives npos, and substr then takes all that is left: "/usr/bin:/bin"
  // yields /usr/bin, then /bin, and the npos test ends the loop.
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // In a shell's search an empty entry stands for the current folder, which is not looked into
    // here.
    if (!folder.empty()) {
      const fs::path candidate = fs::path(std::string(folder)) / std::string(program);
      struct stat info {};
      // stat follows links, so a link to an executable counts. One execute bit of the three is
      // enough, whether or not it is the one that applies to this user.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string default_shell() {
  const char* shell = std::getenv("SHELL");
  // Text that changes in the lossy conversion was not valid UTF-8 and could not go into the JSON
  // answer as it stands.
  if (shell == nullptr || *shell == '\0' || tarn_core::text::lossy_utf8(shell) != shell) return "/bin/sh";
  return shell;
}

wire::Outcome handle_request(const wire::Request& request, HostServices& host) {
  return std::visit(
      [&](const auto& r) -> wire::Outcome {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, req::Inspect>) {
          return checkout_answer(checkout::absolute_remote_path(r.path));
        } else if constexpr (std::is_same_v<R, req::Clone>) {
          // A clone is the same checkout request as a bootstrap, only without a base and a branch.
          return checkout_answer(checkout::handle_checkout_request({r.origin, std::nullopt, std::nullopt, std::nullopt}));
        } else if constexpr (std::is_same_v<R, req::Bootstrap>) {
          return checkout_answer(checkout::handle_checkout_request({r.origin, r.published_base, r.expected_base, r.branch}));
        } else if constexpr (std::is_same_v<R, req::Worktree>) {
          return dispatch::run_operation(r.checkout, r.operation, host);
        } else if constexpr (std::is_same_v<R, req::TerminalCreate>) {
          // Tested before the host services are asked, so a terminal of 80 by 0 is refused in the
          // same words even when the terminal daemon did not start.
          if (r.cols == 0 || r.rows == 0) return refused("Terminal size must be above zero.");
          return host.terminal_create(r);
        } else if constexpr (std::is_same_v<R, req::TerminalKill>) {
          return host.terminal_kill(r);
        } else if constexpr (std::is_same_v<R, req::TerminalList>) {
          return host.terminal_list();
        } else if constexpr (std::is_same_v<R, req::EnsureAgent>) {
          return ensure_agent(r, host);
        } else {
          // Takes the alternative that is left. A new request type without a branch of its own
          // would reach this call and fail to compile unless it converts to PreparePrompt.
          return prepare_prompt(r);
        }
      },
      static_cast<const wire::Request::variant&>(request));
}

}  // namespace tarn_server
