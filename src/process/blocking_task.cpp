/*
 * Builds the texts and the IpcError for jobs that gave no result, and numbers the jobs so that
 * those texts can be told apart.
 */
#include "process/blocking_task.hpp"

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>

#include "core/debug_text.hpp"
#include "error/app_error.hpp"

namespace tarn::blocking_task {

using tarn_core::debug_quoted;

std::string cancelled_text(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

// Rethrows the stored exception to find its type; `failure` must not be null. A thrown type
// without readable text, such as an int, gets the short form.
std::string join_failure_text(std::uint64_t id, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", id, debug_quoted(e.what()));
  } catch (const std::string& text) {
    return fmt::format("task {} panicked with message {}", id, debug_quoted(text));
  } catch (const char* text) {
    return fmt::format("task {} panicked with message {}", id, debug_quoted(text));
  } catch (...) {
    return fmt::format("task {} panicked", id);
  }
}

error::IpcError background_failure(std::string join_text) {
  return error::ipc_error_from_app_error(error::AppError::BackgroundTask{std::move(join_text)});
}

// Atomic, because jobs may be handed over from several threads at once; the first id is 1.
std::uint64_t next_job_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace tarn::blocking_task
