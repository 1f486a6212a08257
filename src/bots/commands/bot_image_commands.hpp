#pragma once
// The picture of an image card, read by its id only when the UI shows it, and
// saved where the person chooses: a conversation's history carries the image
// record, never the bytes.

#include <string_view>

#include "ipc/command_entry.hpp"

namespace tarn::bots {

/// The cause a destination without a folder or file name is refused with.
inline constexpr std::string_view kInvalidImageDestination = "The selected image destination is invalid.";

extern const ipc::CommandEntry kBotsReadImageCommand;
extern const ipc::CommandEntry kBotsSaveImageCommand;

}  // namespace tarn::bots
