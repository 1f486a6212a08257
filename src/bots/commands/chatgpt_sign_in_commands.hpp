#pragma once
// The ChatGPT sign-in as the UI reaches it: the status, starting a sign-in
// and signing out; the outcome of a sign-in comes as "chat-gpt-auth-changed".

#include <filesystem>

#include "base/app_handle.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsChatGptStatusCommand;
extern const ipc::CommandEntry kBotsChatGptSignInCommand;
extern const ipc::CommandEntry kBotsChatGptSignOutCommand;

/// Registers the sign-in state on `home`/chatgpt.json and, over it and the
/// settings' plan-usage switch, the ChatGptAccess the engine asks for tokens.
void setup_chatgpt_login(AppHandle& app, const std::filesystem::path& home);

}  // namespace tarn::bots
