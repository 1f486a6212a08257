#pragma once
// The performance capture's commands: recording on and off, its status, the
// UI's figures, discarding, the report export and the live connection.

#include <optional>
#include <string>
#include <string_view>

#include "ipc/command_entry.hpp"

namespace tarn::performance {

/// The command line that reads the live stream with curl; the token reaches
/// curl on its standard input, never as an argument.
std::string live_connection_command(std::string_view url, std::string_view token);

extern const ipc::CommandEntry kPerformanceStatusCommand;
extern const ipc::CommandEntry kPerformanceSetActiveCommand;
extern const ipc::CommandEntry kPerformanceDiscardCommand;
extern const ipc::CommandEntry kPerformanceUiDelayCommand;
extern const ipc::CommandEntry kPerformanceUiObservationsCommand;
extern const ipc::CommandEntry kPerformanceExportCommand;
extern const ipc::CommandEntry kPerformanceLiveConnectionCommand;
extern const ipc::CommandEntry kPerformanceCopyLiveConnectionCommand;

}  // namespace tarn::performance
