#include "ipc/command_list.hpp"

#include "app/app_info.hpp"
#include "app/links.hpp"
#include "config/config_commands.hpp"

namespace tarn::ipc {
namespace {

// One line per command, in catalogue order; each entry is declared beside its
// body in the owner's folder.
constinit const CommandEntry* const kCommands[] = {
    &app_info::kAppInfoCommand,
    &links::kOpenLinkCommand,
    &config::kGetConfigCommand,
    &config::kUpdateConfigCommand,
    &config::kOpenConfigFileCommand,
    &config::kListShellsCommand,
};

}  // namespace

std::span<const CommandEntry* const> command_list() { return kCommands; }

}  // namespace tarn::ipc
