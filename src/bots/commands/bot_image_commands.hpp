#pragma once
// The picture of an image card, read by its id only when the UI shows it:
// a conversation's history carries the image record, never the bytes.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsReadImageCommand;

}  // namespace tarn::bots
