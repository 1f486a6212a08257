#pragma once
// A change a bot makes to itself at once, through `bot_adjust_self`: it only
// replaces its instructions or profile fields, or gives up a skill, an MCP
// server or a command pattern. Read only. JSON: {"operation":
// "updateInstructions" | "updateProfile" | "removeSkill" | "removeMcpServer" |
// "removeCommand", ...members}, or the array [operation, members...].

#include <optional>
#include <string>
#include <variant>

#include "bots/model/configuration_change.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

/// The profile fields to replace; an absent (or null) one stays as it is.
struct UpdateProfile {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> color;
  std::optional<std::string> model;
  std::optional<std::string> team;
};
/// One of the bot's skills to remove.
struct RemoveSkill {
  std::string name;
};
/// One of the bot's MCP servers to remove.
struct RemoveMcpServer {
  std::string name;
};
/// One of the bot's allowed command patterns to remove.
struct RemoveCommand {
  std::string pattern;
};

struct SelfAdjustment : std::variant<UpdateInstructions, UpdateProfile, RemoveSkill, RemoveMcpServer, RemoveCommand> {
  using variant::variant;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::UpdateProfile> {
  using T = tarn::bots::UpdateProfile;
  static constexpr std::string_view name = "UpdateProfile";
  static constexpr auto fields =
      std::tuple{field("name", &T::name).defaulted(), field("title", &T::title).defaulted(),
                 field("color", &T::color).defaulted(), field("model", &T::model).defaulted(),
                 field("team", &T::team).defaulted()};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::RemoveSkill> {
  using T = tarn::bots::RemoveSkill;
  static constexpr std::string_view name = "RemoveSkill";
  static constexpr auto fields = std::tuple{field("name", &T::name)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::RemoveMcpServer> {
  using T = tarn::bots::RemoveMcpServer;
  static constexpr std::string_view name = "RemoveMcpServer";
  static constexpr auto fields = std::tuple{field("name", &T::name)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::RemoveCommand> {
  using T = tarn::bots::RemoveCommand;
  static constexpr std::string_view name = "RemoveCommand";
  static constexpr auto fields = std::tuple{field("pattern", &T::pattern)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::SelfAdjustment> {
  static constexpr std::string_view name = "SelfAdjustment";
  static constexpr auto tagging = internally_tagged("operation");
  static constexpr std::array<std::string_view, 5> names = {"updateInstructions", "updateProfile", "removeSkill",
                                                            "removeMcpServer", "removeCommand"};
  static constexpr bool positional = true;
};
