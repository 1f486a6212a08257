#pragma once
// `bot_attach_image`: the bot shows the person a PNG from a worktree of a
// project it may use, posted as the image of its running turn. The grant is
// checked again after the file is read, so a revoke in between stops it.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "bots/chat/bot_chat.hpp"
#include "bots/model/registered_repos.hpp"
#include "bots/tools/bot_tool_service.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::tools {

/// The tool's arguments; any other member is refused.
struct ImageAttachment {
  std::string project_id;
  std::string path;
  std::optional<std::string> worktree;
};

/// Whether the bot's granted projects hold exactly `project_id`.
std::expected<bool, std::string> bot_may_use_project(const std::filesystem::path& bots_root, const std::string& bot_id,
                                                     const std::string& project_id);

/// Adds the `bot_attach_image` row over the turn machine and the registered projects.
void register_attach_image_tool(BotToolService& service, std::shared_ptr<BotChat> chat,
                                std::shared_ptr<RegisteredRepos> repos);

}  // namespace tarn::bots::tools

template <>
struct tarn_core::json::Mapping<tarn::bots::tools::ImageAttachment> {
  using R = tarn::bots::tools::ImageAttachment;
  static constexpr std::string_view name = "ImageAttachment";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("projectId", &R::project_id), field("path", &R::path), field("worktree", &R::worktree)};
};
