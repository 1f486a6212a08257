#pragma once
// A change a bot proposes to its own setup, or a new bot. The bot only
// proposes it; it is applied once the person approves the request card that
// carries it. JSON: {"operation": "updateInstructions" | "addSkill" |
// "addMcpUrl" | "addMcpCommand" | "createBot", ...members}.

#include <string>
#include <variant>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

/// New text for the bot's INSTRUCTIONS.md.
struct UpdateInstructions {
  std::string instructions;
  friend bool operator==(const UpdateInstructions&, const UpdateInstructions&) = default;
};
/// A local skill folder to install; `name` and `digest` are read from the folder when proposed.
struct AddSkill {
  std::string path;
  std::string name;
  std::string digest;
  friend bool operator==(const AddSkill&, const AddSkill&) = default;
};
/// An MCP server reached over HTTP(S).
struct AddMcpUrl {
  std::string name;
  std::string url;
  friend bool operator==(const AddMcpUrl&, const AddMcpUrl&) = default;
};
/// An MCP server run as a local program with literal arguments.
struct AddMcpCommand {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  friend bool operator==(const AddMcpCommand&, const AddMcpCommand&) = default;
};
/// A new bot with this name and instructions.
struct CreateBot {
  std::string name;
  std::string instructions;
  friend bool operator==(const CreateBot&, const CreateBot&) = default;
};

/// One proposed configuration change.
struct ConfigurationChange : std::variant<UpdateInstructions, AddSkill, AddMcpUrl, AddMcpCommand, CreateBot> {
  using variant::variant;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::UpdateInstructions> {
  using T = tarn::bots::UpdateInstructions;
  static constexpr std::string_view name = "UpdateInstructions";
  static constexpr auto fields = std::tuple{field("instructions", &T::instructions)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::AddSkill> {
  using T = tarn::bots::AddSkill;
  static constexpr std::string_view name = "AddSkill";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("name", &T::name).defaulted(),
                                            field("digest", &T::digest).defaulted()};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::AddMcpUrl> {
  using T = tarn::bots::AddMcpUrl;
  static constexpr std::string_view name = "AddMcpUrl";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("url", &T::url)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::AddMcpCommand> {
  using T = tarn::bots::AddMcpCommand;
  static constexpr std::string_view name = "AddMcpCommand";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("command", &T::command),
                                            field("args", &T::args).defaulted()};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::CreateBot> {
  using T = tarn::bots::CreateBot;
  static constexpr std::string_view name = "CreateBot";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("instructions", &T::instructions)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::ConfigurationChange> {
  static constexpr std::string_view name = "ConfigurationChange";
  static constexpr std::string_view doc = " A change a bot proposes to its setup, applied only once the person approves it.";
  static constexpr auto tagging = internally_tagged("operation");
  static constexpr std::array<std::string_view, 5> names = {"updateInstructions", "addSkill", "addMcpUrl",
                                                            "addMcpCommand", "createBot"};
  static constexpr bool positional = true;
};
