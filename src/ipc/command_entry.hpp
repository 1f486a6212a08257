#pragma once
// One entry of the command list: everything the dispatcher, the command
// catalogue and the UI's typed bindings need to know about a command. Entries
// are built at compile time by `ipc::command` (ipc/command.hpp) in their owner's
// folder and listed once, in catalogue order, in app/command_list.cpp.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/app_handle.hpp"
#include "error/ipc_error.hpp"
#include "ipc/invoke.hpp"
#include "ipc/type_entry.hpp"

namespace tarn::ipc {

/// Where a command's body runs.
enum class RunMode {
  InPlace,   // on the thread that delivered the call, in call order; answered before invoke
             // returns, unless the body hands the rest to the blocking pool (ipc::Deferred)
  Task,      // as a task on the async runtime
  Blocking,  // a task that hands the body, as one job, to the blocking pool
};

/// What a command answers when it fails.
enum class FailureForm {
  IpcError,   // the IpcError object
  PlainText,  // the English sentence as a JSON string
  Record,     // the owner's failure record in its JSON form (BotHomeFailure)
  Never,      // the command cannot fail
};

inline constexpr std::size_t kMaxArguments = 6;

/// One argument the UI sends: its snake_case name (its key is the camelCase
/// form) and its type.
struct ArgumentInfo {
  std::string_view name;
  DescribeType type = nullptr;
  bool raw_text = false;  // passed on byte for byte, NUL included
};

/// What a handler receives: the call, the application and the one answer.
struct Call {
  Invoke invoke;
  AppHandle app;
  Resolver resolver;
};

struct CommandEntry;
using Handler = void (*)(const CommandEntry& entry, Call call);

struct CommandEntry {
  std::string_view name;  // snake_case, 8 to 33 bytes
  std::string_view doc;   // the doc comment, lines joined by "\n"; may be empty
  RunMode run = RunMode::Task;
  FailureForm failure = FailureForm::IpcError;
  std::array<ArgumentInfo, kMaxArguments> arguments{};
  std::size_t argument_count = 0;
  DescribeType result = nullptr;  // null for a command that answers nothing and cannot fail
  // Non-empty for a command served only to the window labelled "main": the
  // refusal answered to any other window, after the arguments are read.
  std::string_view main_window_only;
  error::IpcErrorKind main_window_kind = error::IpcErrorKind::ChangeRefused;
  // Plain-text commands on the blocking pool: the answer when the job does not
  // finish; empty answers the join failure text itself.
  std::string_view failed_job_text;
  Handler handler = nullptr;

  /// The arguments in the handler's order.
  std::span<const ArgumentInfo> argument_list() const { return {arguments.data(), argument_count}; }
  /// True for the commands whose body runs off the delivering thread.
  bool is_async() const { return run != RunMode::InPlace; }
};

}  // namespace tarn::ipc
