#pragma once
// What a bot's bot.json holds, and the identity fields the details form edits.
// Every member of BotSettings may be missing from the file; it then takes the
// default bot's value, so an empty object reads as that bot.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

/// One registered project released to a bot.
struct Grant {
  std::string id;
  std::string name;
  friend bool operator==(const Grant&, const Grant&) = default;
};

/// The bot-wide approval choice.
enum class ApprovalMode { Ask, Autonomous };

/// The content of bot.json; the initialisers are the default bot's values.
struct BotSettings {
  std::string name = "Lia";
  std::optional<std::string> title;
  std::string color = "rose";
  std::string provider = "claude";
  std::optional<std::string> model;
  ApprovalMode approval_mode = ApprovalMode::Ask;
  std::optional<std::string> team;
  std::optional<std::string> default_project_id;
  std::vector<Grant> projects;
  std::vector<std::string> commands;
  std::vector<Grant> repos;    // older form of `projects`: read, never written
  std::vector<Grant> workers;  // older form of `projects`: read, never written
  friend bool operator==(const BotSettings&, const BotSettings&) = default;
};

/// Whether a bot.json holds a `projects` member of its own (not null).
struct ProjectMarker {
  tarn_core::json::Value projects;
};

/// The identity fields edited at the top of the bot details form.
struct BotProfile {
  std::string name;
  std::optional<std::string> title;
  friend bool operator==(const BotProfile&, const BotProfile&) = default;
};

/// The bot a folder without bot.json gets, and the source of every missing member.
inline BotSettings default_bot_config() { return {}; }

/// The instructions the default bot starts with.
inline constexpr std::string_view kDefaultInstructions =
    "Você é a Lia, uma assistente pessoal de rotina. Você não é um agente de programação: não escreve nem altera "
    "código, e responde em português, de forma breve.";

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::Grant> {
  using T = tarn::bots::Grant;
  static constexpr std::string_view name = "Grant";
  static constexpr std::string_view doc = "A project the person let a bot read and coordinate workers in.";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("name", &T::name)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ApprovalMode> {
  static constexpr std::string_view doc =
      " The bot-wide approval choice. Project access remains a separate scope grant.";
  static constexpr auto names = enum_names<tarn::bots::ApprovalMode>(
      {{tarn::bots::ApprovalMode::Ask, "ask"}, {tarn::bots::ApprovalMode::Autonomous, "autonomous"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotSettings> {
  using T = tarn::bots::BotSettings;
  static constexpr std::string_view name = "BotSettings";
  static constexpr bool defaulted = true;
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("title", &T::title).omit_empty(),
      field("color", &T::color),
      field("provider", &T::provider),
      field("model", &T::model),
      field("approvalMode", &T::approval_mode),
      field("team", &T::team),
      field("defaultProjectId", &T::default_project_id).omit_empty(),
      field("projects", &T::projects),
      field("commands", &T::commands),
      field("repos", &T::repos).read_only(),
      field("workers", &T::workers).read_only(),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ProjectMarker> {
  using T = tarn::bots::ProjectMarker;
  static constexpr std::string_view name = "ProjectMarker";
  static constexpr bool defaulted = true;
  static constexpr auto fields = std::tuple{field("projects", &T::projects)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotProfile> {
  using T = tarn::bots::BotProfile;
  static constexpr std::string_view name = "BotProfile";
  static constexpr std::string_view doc = " The identity fields edited at the top of the bot details form.";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("title", &T::title)};
};
