/*
 * Runs a profile's command against the files of one commit, in a temporary copy and under
 * isolation. run_trigger_check first does the checks that need no folder, then creates one, lets
 * prepare_checkout fill it from the local repository, and runs the command there. Each step
 * returns its refusal at once, so the command starts only after all earlier steps succeeded. The
 * folder object lives until the function returns, which keeps the copy in place during the run and
 * removes it on every return path.
 */
#include "bots/checks/trigger_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "bots/checks/check_outcome.hpp"
#include "bots/checks/commit_tree.hpp"
#include "bots/checks/disposable_folder.hpp"
#include "bots/checks/git_run.hpp"
#include "bots/checks/materialize_tree.hpp"
#include "bots/checks/registered_checkout.hpp"
#include "bots/isolation/folder_checks.hpp"
#include "bots/isolation/isolated_run.hpp"
#include "core/git.hpp"
#include "orchestration/tool_arguments.hpp"

namespace tarn::bots::trigger_checks {
namespace fs = std::filesystem;
namespace process = tarn_core::process;

namespace {

constexpr auto kGitBudget = std::chrono::seconds(30);

std::unexpected<std::string> check_refusal(std::string_view text) { return std::unexpected(std::string(text)); }

// Only the full length in lowercase passes, so a branch name, "HEAD" or a shortened id never
// reaches git as a revision.
bool exact_sha(std::string_view sha) {
  return (sha.size() == 40 || sha.size() == 64) &&
         std::ranges::all_of(sha, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<ProjectCheckout, std::string> local_checkout(RegisteredRepos& repos, const CheckProfile& profile) {
  const std::vector<RegisteredProject> projects = repos.all_projects();
  if (std::ranges::none_of(projects, [&](const RegisteredProject& p) { return p.id == profile.projectId; })) {
    return check_refusal("The check profile's project is not registered.");
  }
  auto checkouts = repos.project_worktrees(profile.projectId);
  if (!checkouts) return std::unexpected(std::move(checkouts.error()));
  auto checkout = resolve_registered_checkout(*checkouts, profile.worktree, "local");
  if (!checkout) return checkout;
  // The key "local" alone does not prove that the checkout is on this machine, since a host whose
  // id is "local" gives the same key. Only a missing host id does.
  if (checkout->host_id) return check_refusal("Trigger checks require a registered local checkout.");
  return checkout;
}

// The files of commit `sha` written below `checkout` from the registered checkout at `registered`.
std::expected<void, std::string> prepare_checkout(const fs::path& registered, std::string_view sha,
                                                  const fs::path& checkout) {
  // One deadline covers all git calls below: if the first four take 12 seconds, 18 remain for
  // writing the files. The command under test is not part of this budget.
  const Deadline deadline = std::chrono::steady_clock::now() + kGitBudget;
  if (auto exact = isolation::exact_folder(registered); !exact) {
    return check_refusal("The registered checkout is not its original directory.");
  }
  // Builds a fresh command for each call, and passes it through keep_to_itself only after the
  // subcommand and its arguments are in place.
  const auto git = [&](std::initializer_list<std::string_view> args) {
    process::Command command = git_command(registered);
    command.args.insert(command.args.end(), args.begin(), args.end());
    tarn_core::git::keep_to_itself(command);
    return command;
  };

  auto top = run_git_capture(git({"rev-parse", "--show-toplevel"}), deadline, 8'192);
  if (!top) return std::unexpected(std::move(top.error()));
  // The newline test comes first, so the size is at least 1 when 1 is subtracted. A registered
  // path inside a larger repository is refused: for "/src/app/sub" git would answer "/src/app".
  if (!top->ends_with('\n') || std::string_view(*top).substr(0, top->size() - 1) != registered.native()) {
    return check_refusal("Git did not resolve the exact registered checkout.");
  }
  auto format = run_git_capture(git({"rev-parse", "--show-object-format"}), deadline, 16);
  if (!format) return std::unexpected(std::move(format.error()));
  std::size_t hash_length = 0;
  if (*format == "sha1\n") {
    hash_length = 40;
  } else if (*format == "sha256\n") {
    hash_length = 64;
  } else {
    return check_refusal("Git reported an unsupported object format.");
  }
  // Both lengths passed exact_sha, so only here is a 64-digit id turned away from a SHA-1
  // repository.
  if (sha.size() != hash_length) return check_refusal("The PR commit SHA does not match this repository's object format.");

  auto type = run_git_capture(git({"cat-file", "-t", sha}), deadline, 64);
  if (!type) return std::unexpected(fmt::format("The exact PR commit is not available locally. {}", type.error()));
  // ls-tree would also accept the id of a tag or a bare tree, so the object's type is settled
  // before listing.
  if (*type != "commit\n") return check_refusal("The supplied SHA is not a commit; no test ran.");

  // The listing may take 8 MiB, which for the default 25,000 files leaves about 335 bytes per
  // entry.
  auto listing = run_git_capture(git({"ls-tree", "-r", "-l", "-z", "--full-tree", sha}), deadline, 8u << 20);
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto files = check_commit_tree(*listing, hash_length);
  if (!files) return std::unexpected(std::move(files.error()));
  return materialize_tree(git({"cat-file", "--batch"}), deadline, *files, checkout);
}

}  // namespace

// The probe and the real run both get this setup, so what was probed is what the command runs
// under.
isolation::IsolationSetup check_isolation_setup() {
  isolation::IsolationSetup setup;
  setup.limits = isolation::SandboxLimits{};
  setup.disposable = true;
  return setup;
}

std::expected<CheckRun, std::string> run_trigger_check(RegisteredRepos& repos, const CheckProfile& profile,
                                                       std::string_view sha) {
  if (!exact_sha(sha)) return check_refusal("An exact full commit SHA is required for trigger checks.");
  if (auto argv = orchestration::tools::check_command_argv(profile.argv); !argv) {
    return std::unexpected(std::move(argv.error()));
  }
  auto checkout = local_checkout(repos, profile);
  if (!checkout) return std::unexpected(std::move(checkout.error()));
  const isolation::IsolationSetup setup = check_isolation_setup();
  if (auto probed = isolation::probe_isolation(setup); !probed) return std::unexpected(std::move(probed.error()));

  auto folder = DisposableFolder::create();
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  fs::path files = folder->path() / "checkout";
  // create_directory returns false without an error when the folder already exists, so both
  // results are tested; the checkout must start out new and empty.
  if (!fs::create_directory(files, ec) || ec) return check_refusal(kCouldNotPrepare);
  // TMPDIR or /tmp may lead through a symbolic link, so the steps below get the resolved path.
  files = fs::canonical(files, ec);
  if (ec) return check_refusal(kCouldNotPrepare);

  if (auto prepared = prepare_checkout(checkout->path, sha, files); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  auto outcome = isolation::run_isolated_command(files, profile.argv, setup);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return check_run_from(sha, *outcome);
}

}  // namespace tarn::bots::trigger_checks
