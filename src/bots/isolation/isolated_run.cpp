/*
 * Builds a Bubblewrap command line and runs one command with it, refusing at the first check that
 * fails. A run first validates the words and the folder, then starts a trial sandbox, then builds
 * the arguments again and appends the mounts, a "--" and the command. The trial and the real run
 * share the same fixed arguments, the same limiter prefix and the same timed runner, so the trial
 * exercises what the run depends on. Unless the folder is disposable, repositories made there are
 * disarmed afterwards, after an error too.
 */
#include "bots/isolation/isolated_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fmt/format.h>

#include "bots/isolation/folder_checks.hpp"
#include "bots/isolation/made_repositories.hpp"
#include "bots/isolation/place_mounts.hpp"
#include "bots/isolation/protected_places.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "bots/isolation/view_mounts.hpp"
#include "core/file_text.hpp"
#include "orchestration/tool_arguments.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace process = tarn_core::process;
namespace {

constexpr std::string_view kTimeLimit = "The isolated command reached its time limit and was stopped.";
constexpr std::string_view kNamespacesRefused = "The operating system refused isolated namespaces. No fallback to host access.";
constexpr std::string_view kMonitorFailed = "Could not monitor the isolated command: {}";

// A path that is missing or can't be read gives false, so callers report it as not installed
// instead of throwing.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // links followed
}

// The host's program and library folders as the sandbox gets them: a link is
// made again inside with its own text, a folder is bound read-only.
void add_system_folders(std::vector<std::string>& args) {
  for (const char* place : {"/bin", "/sbin", "/lib", "/lib32", "/lib64"}) {
    // A place that is missing or unreadable adds no arguments: a host without /lib32 still gets a
    // working sandbox.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(place, ec);
    if (ec) continue;
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(place, ec);
      if (ec) continue;
      // With /bin linking to usr/bin this adds "--symlink usr/bin /bin"; the relative text
      // resolves inside because /usr is bound there.
      args.insert(args.end(), {"--symlink", target.string(), place});
    } else if (fs::is_directory(status)) {
      args.insert(args.end(), {"--ro-bind", place, place});
    }
  }
}

}  // namespace

// The result ends before any "--", so the caller can still append mounts and options. The caller
// must add the "--" itself before the command's words.
std::expected<process::Command, std::string> sandbox_args(const IsolationSetup& setup) {
  if (!regular_file(setup.sandbox)) {
    return std::unexpected(std::string("Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started."));
  }
  if (setup.limits && !regular_file(setup.limits->limiter)) {
    return std::unexpected(
        fmt::format("The resource limiter ({}) isn't installed; no command was started.", setup.limits->limiter.string()));
  }
  process::Command command{.program = setup.sandbox.string()};
  command.cwd = "/";
  command.inherit_env = false;
  command.apply_child_env_edit = false;
  // --unshare-all merely tries for a user namespace; --unshare-user makes it mandatory, and
  // --disable-userns needs that.
  command.args = {"--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent", "--new-session",
                  "--cap-drop", "ALL", "--ro-bind", "/usr", "/usr", "--proc", "/proc", "--dev", "/dev"};
  // Bubblewrap applies --size to the next --tmpfs, so this pair must stay directly before "--tmpfs
  // /tmp" below.
  if (setup.limits) command.args.insert(command.args.end(), {"--size", std::to_string(setup.limits->tmp_bytes)});
  // Bubblewrap handles environment options in order: --clearenv has to precede the --setenv words
  // or it would wipe them too.
  command.args.insert(command.args.end(), {"--tmpfs", "/tmp", "--dir", "/tmp/home", "--dir", "/work", "--clearenv",
                                           "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", "/tmp/home",
                                           "--setenv", "TMPDIR", "/tmp", "--setenv", "LANG", "C.UTF-8"});
  add_system_folders(command.args);
  return command;
}

namespace {

std::vector<std::string> sandboxed_argv(const IsolationSetup& setup, const std::vector<std::string>& argv) {
  if (!setup.limits) return argv;
  // The limiter runs inside, after the user namespace is made: a process
  // count set before it would also count the user's processes on the host.
  const SandboxLimits& limits = *setup.limits;
  // With the default limits, /usr/bin/true becomes "/usr/bin/prlimit --data=4294967296 --nproc=256
  // --fsize=1073741824 -- /usr/bin/true". The "--" ends the limiter's own options, so a word of
  // the command that starts with a dash isn't read as one.
  std::vector<std::string> limited = {limits.limiter.string(), fmt::format("--data={}", limits.data_bytes),
                                      fmt::format("--nproc={}", limits.processes),
                                      fmt::format("--fsize={}", limits.file_bytes), "--"};
  limited.insert(limited.end(), argv.begin(), argv.end());
  return limited;
}

}  // namespace

// A command that ran to its end is a value whatever its wait status; errors are kept for the time
// limit, a failed start and lost monitoring. made_repositories stays empty here and is filled in
// by run_isolated_command.
std::expected<IsolatedOutcome, std::string> run_with_time_limit(process::Command command, std::chrono::seconds limit,
                                                                std::size_t output_cap) {
  command.stdin_bytes.reset();
  command.time_limit = limit;
  // Killing the sandbox ends what runs in it: it dies with its parent.
  command.term_grace = std::chrono::milliseconds(0);
  command.output_cap = output_cap;
  auto ran = process::run(command);
  if (!ran) {
    if (ran.error().kind == process::ErrorKind::TimedOut) return std::unexpected(std::string(kTimeLimit));
    const std::string reason = ran.error().code ? ran.error().code.message() : ran.error().message;
    // after_start separates a command that may already have changed the folder from one that did
    // not begin.
    if (ran.error().after_start) return std::unexpected(fmt::format(kMonitorFailed, reason));
    return std::unexpected(fmt::format("Could not start the isolated command: {}", reason));
  }
  return IsolatedOutcome{.stdout_bytes = std::move(ran->stdout_bytes),
                         .stderr_bytes = std::move(ran->stderr_bytes),
                         .wait_status = ran->wait_status};
}

// Uses the fixed arguments without a project folder, so it tests the machine and not the folder.
std::expected<void, std::string> probe_isolation(const IsolationSetup& setup) {
  auto command = sandbox_args(setup);
  if (!command) return std::unexpected(command.error());
  command->args.push_back("--");
  // With limits the limiter is probed too: it must be able to set them inside.
  for (std::string& word : sandboxed_argv(setup, {"/usr/bin/true"})) command->args.push_back(std::move(word));
  auto ran = run_with_time_limit(std::move(*command), setup.probe_limit, setup.output_cap);
  if (!ran) return std::unexpected(ran.error());
  // The status is the raw one, so an exit code other than 0 and death by a signal both count as a
  // refusal.
  if (ran->wait_status != 0) return std::unexpected(std::string(kNamespacesRefused));
  return {};
}

std::expected<IsolatedOutcome, std::string> run_isolated_command(const fs::path& folder,
                                                                 const std::vector<std::string>& argv,
                                                                 const IsolationSetup& setup) {
  if (auto checked = orchestration::tools::check_command_argv(argv); !checked) {
    return std::unexpected(checked.error());
  }
  // From here on the canonical path is used, so the checks, the mounts and the disarming all speak
  // of the same folder.
  auto canonical = exact_folder(folder);
  if (!canonical) return std::unexpected(canonical.error());
  auto table = tarn_core::read_regular_file(setup.mountinfo);
  if (!table) return std::unexpected(std::string("Cannot verify the host mount boundaries."));
  if (auto inside = check_no_inner_mount(*canonical, *table); !inside) return std::unexpected(inside.error());
  if (auto walked = check_contents(*canonical); !walked) return std::unexpected(walked.error());

  // Refused namespaces must be found before the real run: there they would show up as a nonzero
  // wait status, which callers take for the command's own failure.
  if (auto probed = probe_isolation(setup); !probed) return std::unexpected(probed.error());
  auto command = sandbox_args(setup);
  if (!command) return std::unexpected(command.error());
  // The folder's git and its agents' settings run later, where the person
  // works: they stay as they are here too, missing ones included.
  ViewMounts mounts;
  mounts.add(Mount{.kind = Mount::Kind::Writable, .target = *canonical});
  std::vector<stand_ins::Wanted> wanted;
  if (!setup.disposable) {
    protect_places(mounts, protected_places({*canonical}, AccountPlaces{}), ViewFor::Commands,
                   {.standing = stand_ins::standing(setup.stand_in_records)}, wanted);
  }
  // A disposable folder leaves the list empty and passes; otherwise a missing place without a
  // record folder stops the run before anything starts.
  if (!wanted.empty() && setup.stand_in_records.empty()) {
    return std::unexpected(std::string("Tarn has nowhere to record what stands in for the missing places it keeps "
                                       "read-only; no command was started."));
  }
  // Held in a local until this function returns, so it outlasts both the run and the disarming
  // below.
  auto lease = stand_ins::Lease::take(setup.stand_in_records, wanted);
  if (!lease) return std::unexpected(std::move(lease.error()));
  // Maps host paths to sandbox paths: for /srv/a, the folder itself gives "." and becomes /work,
  // while /srv/a/.git/config becomes /work/.git/config.
  const auto at_work = [&](const fs::path& target) {
    const fs::path inside = target.lexically_relative(*canonical);
    return inside == "." ? fs::path("/work") : fs::path("/work") / inside;
  };
  for (std::string& word : mounts.args(at_work)) command->args.push_back(std::move(word));
  // The "--" keeps the words of argv from being read as Bubblewrap options.
  command->args.insert(command->args.end(), {"--chdir", "/work", "--"});
  for (std::string& word : sandboxed_argv(setup, argv)) command->args.push_back(std::move(word));
  // Taken before the start, so that the time passed to the disarming isn't later than the
  // command's first write.
  const FileTime started = file_time_now();
  auto ran = run_with_time_limit(std::move(*command), setup.run_limit, setup.output_cap);
  if (setup.disposable) return ran;
  // Runs before the result is looked at, because a command stopped at its time limit may have made
  // a repository first.
  std::vector<MadeRepository> made = disarm_made_repositories(*canonical, started);
  if (ran) {
    ran->made_repositories = std::move(made);
  } else {
    // One line is added per finding, so an error with two findings comes back as three lines or
    // more.
    for (const MadeRepository& finding : made) ran.error() += "\n" + person_line(finding);
  }
  return ran;
}

}  // namespace tarn::bots::isolation
