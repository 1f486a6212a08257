#pragma once
// Writes the UI's typed-bindings module (TypeScript) from the catalogue:
// records and enumerations as types, one function per command answering
// its value or the {status, data | error} outcome, and one entry per event.

#include <expected>
#include <string>
#include <string_view>

#include "ipc/command_catalogue.hpp"

namespace tarn::ipc {

/// The module's text. Fails, naming both, when two named types would get
/// the same TypeScript name.
std::expected<std::string, std::string> write_ts_bindings(const Catalogue& catalogue);

/// The binding name of a command, argument or event: split at "_" or "-",
/// the first word kept, every later one capitalised ("delay_ms" -> "delayMs").
std::string binding_name(std::string_view name);

}  // namespace tarn::ipc
