#pragma once
// The asset table generated from the UI build when tarn-ide is built.

#include "shell/asset_table.hpp"

namespace tarn::shell {

/// The table compiled into the program; empty when the UI was not built.
const AssetTable& embedded_assets();

}  // namespace tarn::shell
