#pragma once
// Builds channel chat at start-up over the registered engine, on the bots and
// channels folders of the home folder, and registers it for the channel
// commands.

#include <filesystem>
#include <memory>

#include "base/app_handle.hpp"
#include "bots/chat/channel_chat.hpp"
#include "bots/model/channel_routing.hpp"

namespace tarn::bots {

/// Registers a ChannelChatService over the BotEngine of the registry, with
/// `router` in its router slot when one is given and the activity emitter as
/// its notifier; nothing without an engine. Answers the service.
std::shared_ptr<ChannelChatService> setup_channel_chat(AppHandle& app, const std::filesystem::path& home,
                                                       std::shared_ptr<ChannelRouter> router = nullptr);

}  // namespace tarn::bots
