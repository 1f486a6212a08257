#pragma once
// The update commands: the status, a check by hand, and the install of the
// release the last check found.

#include <expected>

#include "error/ipc_error.hpp"
#include "ipc/command.hpp"
#include "updates/update_service.hpp"

namespace tarn::updates {

/// Kind update, with the error's sentence.
error::IpcError to_ipc_error(const UpdateError& error);

std::expected<UpdateStatus, error::IpcError> get_update_status(ipc::State<UpdateService> service);
/// Never an error: a failed check is the phase `Failed`.
std::expected<UpdateStatus, error::IpcError> check_for_updates(ipc::State<UpdateService> service);
std::expected<UpdateStatus, UpdateError> install_update(ipc::State<UpdateService> service);

extern const ipc::CommandEntry kGetUpdateStatusCommand;
extern const ipc::CommandEntry kCheckForUpdatesCommand;
extern const ipc::CommandEntry kInstallUpdateCommand;

}  // namespace tarn::updates
