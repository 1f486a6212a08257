#pragma once
// A command handler for shell tests whose pages call no command.

#include "ipc/invoke.hpp"

namespace tarn::shell {

class NoCommands final : public ipc::CommandHandler {
 public:
  bool invoke(ipc::Invoke, ipc::Resolver&) override { return false; }
};

}  // namespace tarn::shell
