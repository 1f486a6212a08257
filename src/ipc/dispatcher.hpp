#pragma once
// The command dispatcher the shell's bridge calls: picks the entry by the
// exact command name and hands it the call. Names not in the list are left to
// the shell, which answers "Command {} not found".

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "ipc/command_entry.hpp"
#include "ipc/invoke.hpp"

namespace tarn::ipc {

class Dispatcher final : public CommandHandler {
 public:
  /// Serves `entries` (the program's command list, app/command_list.hpp), which must outlive the dispatcher. With a name listed
  /// twice the first entry wins.
  Dispatcher(AppHandle app, std::span<const CommandEntry* const> entries);

  /// Hands the call to its command and returns true, or returns false,
  /// leaving `resolver` unused, when no command has exactly that name.
  bool invoke(Invoke call, Resolver& resolver) override;

  /// The entry named exactly `name`, or null.
  const CommandEntry* find(std::string_view name) const;

 private:
  static constexpr std::size_t kShortest = 8;
  static constexpr std::size_t kLongest = 33;

  AppHandle app_;
  // Entries grouped by name length, so a lookup compares only equal lengths.
  std::array<std::vector<const CommandEntry*>, kLongest + 1> by_length_;
};

}  // namespace tarn::ipc
