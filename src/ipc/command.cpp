#include "ipc/command.hpp"

namespace tarn::ipc::detail {

void answer_refusal(const CommandEntry& entry, Resolver& resolver) {
  if (entry.failure == FailureForm::IpcError) {
    answer_ipc_error(resolver, error::IpcError{entry.main_window_kind, std::string(entry.main_window_only)});
  } else {
    answer_text_failure(resolver, entry.main_window_only);
  }
}

void answer_thrown(const CommandEntry& entry, Resolver& resolver, const std::exception_ptr& thrown) {
  // Worded like a blocking job that did not finish, so the UI sees one form.
  std::string text = blocking_task::join_failure_text(blocking_task::next_job_id(), thrown);
  if (entry.failure == FailureForm::IpcError) {
    answer_ipc_error(resolver, blocking_task::background_failure(std::move(text)));
  } else {
    answer_text_failure(resolver, text);
  }
}

const tarn_core::json::Value* ArgumentReader::find(std::string_view key) {
  if (!object_) {
    auto parsed = parse_arguments(invoke_.args_json);
    if (!parsed) {
      failure_ = invalid_args_text(key, entry_.name, parsed.error());
      return nullptr;
    }
    object_ = std::move(*parsed);
  }
  return object_->find(key);
}

}  // namespace tarn::ipc::detail
