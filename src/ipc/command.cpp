/*
 * Supplies the parts of command handling that do not depend on a body's type: answering refusals
 * and escaped exceptions in the failure form the entry declares, and looking up arguments.
 * ArgumentReader parses on the first lookup and keeps the object for later ones.
 */
#include "ipc/command.hpp"

#include <algorithm>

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

bool holds_nul(const tarn_core::json::Value& value) {
  if (const std::string* text = value.as_string()) return text->find('\0') != std::string::npos;
  if (const auto* array = value.as_array()) {
    return std::any_of(array->begin(), array->end(), [](const auto& item) { return holds_nul(item); });
  }
  if (const auto* object = value.as_object()) {
    for (const auto& [name, member] : *object) {
      if (name.find('\0') != std::string::npos || holds_nul(member)) return true;
    }
  }
  return false;
}

const tarn_core::json::Value* ArgumentReader::find(std::string_view key) {
  if (!object_) {
    auto parsed = parse_arguments(invoke_.args_json);
    if (!parsed) {
      // The argument whose text is at fault, not whichever is read first.
      const std::string& member = parsed.error().member;
      // A parse error leaves object_ empty, so callers must check failure() before taking null to
      // mean an absent key.
      failure_ = invalid_args_text(member.empty() ? key : std::string_view(member), entry_.name, parsed.error().message);
      return nullptr;
    }
    object_ = std::move(*parsed);
  }
  return object_->find(key);
}

}  // namespace tarn::ipc::detail
