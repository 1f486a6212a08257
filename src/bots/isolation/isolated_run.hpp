#pragma once
// Runs one literal command line in a folder under Bubblewrap, cut off from
// the host: no network, no host environment, the folder at /work. Isolation
// is all or nothing; nothing here ever runs a command on the host instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bots/isolation/made_repositories.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "core/process.hpp"

namespace tarn::bots::isolation {

/// What a finished sandbox printed (each stream cut at 16,384 bytes), its
/// raw wait status, and the git repositories it made in the folder, disarmed.
struct IsolatedOutcome {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int wait_status = 0;
  std::vector<MadeRepository> made_repositories;
};

/// What the sandboxed command may use besides time. Each limit binds every
/// process inside on its own (rlimits set after the sandbox's user namespace
/// is made, so the user's processes outside do not count); /tmp is a tmpfs of
/// that size.
struct SandboxLimits {
  std::filesystem::path limiter = "/usr/bin/prlimit";
  // Private writable memory, not address space: WebAssembly and JavaScript
  // engines reserve far more address space than they ever use.
  std::uint64_t data_bytes = 4ull << 30;
  std::uint64_t processes = 256;
  std::uint64_t file_bytes = 1ull << 30;
  std::uint64_t tmp_bytes = 512ull << 20;
};

/// The fixed places and limits of a run; tests point them elsewhere.
struct IsolationSetup {
  std::filesystem::path sandbox = "/usr/bin/bwrap";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::chrono::seconds run_limit{60};
  std::chrono::seconds probe_limit{3};
  std::size_t output_cap = 16'384;
  // None: only the time limit, as a bot's isolated task commands run.
  std::optional<SandboxLimits> limits;
  // Tarn's own program, whose sealed mode (socket_seal.hpp) a host view's
  // sandbox starts under; empty: it is unknown, and no host view starts.
  std::filesystem::path sealer;
  // Where the stand-ins of missing protected places are recorded
  // (stand_ins.hpp): in Tarn's home folder; empty: a view that needs one is
  // refused.
  std::filesystem::path stand_in_records = stand_ins::records_of_this_account();
  // The folder goes once the run ends (a check's disposable checkout): what
  // would run later there never does, so nothing of it is kept read-only.
  bool disposable = false;
};

/// The sandbox command with its fixed arguments, before the folder and the
/// command line; the "isn't installed" refusal when the sandbox program (or
/// the limiter, with limits) is missing.
std::expected<tarn_core::process::Command, std::string> sandbox_args(const IsolationSetup& setup = {});

/// Success when a sandbox can start on this machine, else why not.
std::expected<void, std::string> probe_isolation(const IsolationSetup& setup = {});

/// Runs a prepared sandbox command within `limit`; the refusal texts of an
/// isolated run for a start failure or the limit.
std::expected<IsolatedOutcome, std::string> run_with_time_limit(tarn_core::process::Command command,
                                                                std::chrono::seconds limit,
                                                                std::size_t output_cap = 16'384);

/// Checks the folder and `argv`, probes, and runs `argv` in the sandbox with
/// the folder at /work; a command that fails or is killed is an outcome, not an error.
/// Unless the folder is disposable, what the command made or changed there
/// that gives git another repository is disarmed once it ends, however it
/// ends; after an error the findings' English lines follow its text.
std::expected<IsolatedOutcome, std::string> run_isolated_command(const std::filesystem::path& folder,
                                                                 const std::vector<std::string>& argv,
                                                                 const IsolationSetup& setup = {});

}  // namespace tarn::bots::isolation
