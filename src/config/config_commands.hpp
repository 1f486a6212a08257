#pragma once
// The settings commands: the current snapshot, saving a changed record,
// opening the file in the user's editor and the shells a terminal may use.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::config {

/// The IpcError of a store failure: brokenConfigFile, invalidConfig or storage.
error::IpcError to_ipc_error(ConfigError error);

/// `get_config`: the store's current snapshot.
ConfigSnapshot get_config(ipc::State<ConfigStore> store);

/// `update_config`: checks and saves `config`, then applies the performance
/// switch when capture ended up off. Answers the reloaded snapshot.
std::expected<ConfigSnapshot, ConfigError> update_config(AppConfig config, ipc::State<ConfigStore> store);

/// `open_config_file`: creates the file when missing, then opens it with the
/// desktop's default application; a launcher failure is a storage error.
std::expected<void, ConfigError> open_config_file(ipc::State<ConfigStore> store);

/// The login shells of `shells_file` that exist, as written, each program
/// once (by canonical path), in file order; empty when it cannot be read.
std::vector<std::string> list_shells_from(const std::filesystem::path& shells_file);

/// `list_shells`: `list_shells_from` on /etc/shells.
std::vector<std::string> list_shells();

extern const ipc::CommandEntry kGetConfigCommand;
extern const ipc::CommandEntry kUpdateConfigCommand;
extern const ipc::CommandEntry kOpenConfigFileCommand;
extern const ipc::CommandEntry kListShellsCommand;

}  // namespace tarn::config
