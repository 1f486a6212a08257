#pragma once
// Runs a command's synchronous work as one job on the blocking pool and hands
// its outcome back as the command's answer or an IpcError.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "base/runtime.hpp"
#include "error/ipc_error.hpp"

namespace tarn::blocking_task {

/// Failure text of a job that did not finish: "task {id} was cancelled",
/// "task {id} panicked with message \"...\"" or "task {id} panicked".
std::string join_failure_text(std::uint64_t id, const std::exception_ptr& failure);
std::string cancelled_text(std::uint64_t id);

/// The IpcError for a job that panicked or was cancelled.
error::IpcError background_failure(std::string join_text);

/// A fresh positive identifier for each job handed over in this process.
std::uint64_t next_job_id();

template <typename E>
concept ConvertsToIpcError = requires(E e) {
  { to_ipc_error(std::move(e)) } -> std::same_as<error::IpcError>;
};

/// Hands `job` to the blocking pool. `done` is called exactly once, on the pool
/// thread: with what the job returned, or with the join failure text when the
/// job threw or was dropped unrun.
template <typename R>
void run_job(Runtime& runtime, std::move_only_function<R()> job,
             std::move_only_function<void(std::expected<R, std::string>)> done) {
  using Outcome = std::expected<R, std::string>;
  // Answers "cancelled" when the pool destroys the job without running it.
  struct Guard {
    std::uint64_t id = 0;
    std::move_only_function<void(Outcome)> done;
    ~Guard() {
      if (done) {
        done(std::unexpected(cancelled_text(id)));
      }
    }
    void answer(Outcome outcome) {
      auto callback = std::exchange(done, nullptr);
      callback(std::move(outcome));
    }
  };
  auto guard = std::make_unique<Guard>();
  guard->id = next_job_id();
  guard->done = std::move(done);
  runtime.spawn_blocking([guard = std::move(guard), job = std::move(job)]() mutable {
    std::optional<Outcome> outcome;
    try {
      outcome.emplace(job());
    } catch (...) {
      outcome.emplace(std::unexpected(join_failure_text(guard->id, std::current_exception())));
    }
    guard->answer(std::move(*outcome));
  });
}

/// Hands `job` to the blocking pool. `done` is called exactly once, on the pool
/// thread: with the job's value, with its own error converted into IpcError,
/// or with an `internal` error when the job threw or was dropped unrun.
template <typename T, ConvertsToIpcError E>
void run(Runtime& runtime, std::move_only_function<std::expected<T, E>()> job,
         std::move_only_function<void(std::expected<T, error::IpcError>)> done) {
  using Outcome = std::expected<T, error::IpcError>;
  run_job<std::expected<T, E>>(
      runtime, std::move(job),
      [done = std::move(done)](std::expected<std::expected<T, E>, std::string> joined) mutable {
        if (!joined) {
          done(Outcome(std::unexpect, background_failure(std::move(joined.error()))));
        } else if (*joined) {
          if constexpr (std::is_void_v<T>) {
            done(Outcome());
          } else {
            done(Outcome(std::move(**joined)));
          }
        } else {
          done(Outcome(std::unexpect, to_ipc_error(std::move(joined->error()))));
        }
      });
}

}  // namespace tarn::blocking_task
