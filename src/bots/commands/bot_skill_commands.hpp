#pragma once
// The skills section of a bot's view: the active skills and the inventory,
// a picked folder previewed and then installed only as reviewed, an
// installed skill inspected, switched on or off, or removed. None emits an
// event: the view shows the answer it gets.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsSkillsCommand;
extern const ipc::CommandEntry kBotsSkillsInventoryCommand;
extern const ipc::CommandEntry kBotsSkillPreviewCommand;
extern const ipc::CommandEntry kBotsSkillInspectCommand;
extern const ipc::CommandEntry kBotsSkillInstallReviewedCommand;
extern const ipc::CommandEntry kBotsSkillAddCommand;
extern const ipc::CommandEntry kBotsSkillRemoveCommand;
extern const ipc::CommandEntry kBotsSkillSetEnabledCommand;

}  // namespace tarn::bots
