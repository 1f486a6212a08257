/*
 * Runs gh once through the shared process runner and sorts the result: output on success,
 * otherwise an outcome whose kind says how it failed. Nothing is retried or interpreted here.
 */
#include "core/gh.hpp"

#include "core/git.hpp"
#include "core/process.hpp"

namespace tarn_core::gh {

std::expected<std::string, GhOutcome> run_gh(std::span<const std::string> args,
                                             const std::optional<std::filesystem::path>& folder,
                                             std::string input, std::chrono::milliseconds limit) {
  process::Command run;
  run.program = "gh";
  run.args.assign(args.begin(), args.end());
  run.cwd = folder;
  run.env.set = {{"GH_PROMPT_DISABLED", "1"}};
  run.stdin_bytes = std::move(input);
  run.time_limit = limit;
  auto done = process::run(run);
  if (!done) {
    // Every kind returns, so the code below can rely on done holding a finished run.
    switch (done.error().kind) {
      case process::ErrorKind::NotFound:
        return std::unexpected(GhOutcome{GhOutcome::Kind::NotFound, {}});
      case process::ErrorKind::TimedOut:
        return std::unexpected(GhOutcome{GhOutcome::Kind::TimedOut, {}});
      case process::ErrorKind::Io:
        return std::unexpected(GhOutcome{GhOutcome::Kind::Io, done.error().message});
    }
  }
  // The program ran but reported failure; its stdout is dropped and only stderr is passed on.
  if (!done->success()) {
    return std::unexpected(GhOutcome{GhOutcome::Kind::Exited, git::lossy_utf8(done->stderr_bytes)});
  }
  return git::lossy_utf8(done->stdout_bytes);
}

}  // namespace tarn_core::gh
