#pragma once
// What the shell's command bridge hands to the command layer, and how the
// answer comes back. Plain records, so the shell needs nothing else from ipc.

#include <functional>
#include <string>

namespace tarn {
class ChannelSink;
}

namespace tarn::ipc {

struct Invoke {
  std::string command;       // snake_case command name
  std::string args_json;     // JSON object text of the named arguments
  std::string window_label;  // the calling window ("main", "browser-page-3", ...)
  // The calling view's channels, so channel arguments bind to that view; null
  // sends through the application's channel sink.
  ChannelSink* channels = nullptr;
};

struct InvokeReply {
  bool ok = false;
  std::string json;  // the result, or the error value (an IpcError object or a JSON string)
};

using Resolver = std::move_only_function<void(InvokeReply)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  /// Takes the call and answers through `resolver` exactly once, possibly
  /// later and from another thread. Returns false, leaving `resolver` unused,
  /// when no command has that name (the shell then answers "Command {} not found").
  virtual bool invoke(Invoke call, Resolver& resolver) = 0;
};

}  // namespace tarn::ipc
