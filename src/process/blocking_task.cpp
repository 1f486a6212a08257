#include "process/blocking_task.hpp"

#include "error/app_error.hpp"

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>

namespace tarn::blocking_task {
namespace {

// Quoted the way a panic message is shown: quotes, backslashes and control
// characters escaped.
std::string panic_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string cancelled_text(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

std::string join_failure_text(std::uint64_t id, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", id, panic_quoted(e.what()));
  } catch (const std::string& text) {
    return fmt::format("task {} panicked with message {}", id, panic_quoted(text));
  } catch (const char* text) {
    return fmt::format("task {} panicked with message {}", id, panic_quoted(text));
  } catch (...) {
    return fmt::format("task {} panicked", id);
  }
}

error::IpcError background_failure(std::string join_text) {
  return error::ipc_error_from_app_error(error::AppError::BackgroundTask{std::move(join_text)});
}

std::uint64_t next_job_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace tarn::blocking_task
