#pragma once
// The forms a bot travels in between the UI and the bot store: the creation
// form and the setup change (read only), and the list and details views of a
// bot (written only, every member always written, `null` for none).

#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace tarn::bots {

/// What the form asks for when a bot is created.
struct NewBot {
  std::string name;
  std::string color;
  std::string provider;
  std::optional<std::string> model;
  std::string instructions;
  std::optional<std::string> team;
  friend bool operator==(const NewBot&, const NewBot&) = default;
};

/// What the details tab changes in a bot's setup: the engine, the model it names, and its team.
struct BotSetup {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> team;
  friend bool operator==(const BotSetup&, const BotSetup&) = default;
};

/// A bot as the bots screen lists it.
struct BotSummary {
  std::string id;
  std::string name;
  std::string color;
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> team;
  friend bool operator==(const BotSummary&, const BotSummary&) = default;
};

/// A bot as its details tab shows it: the summary, the instructions the user wrote, and its folder.
struct BotDetail {
  std::string id;
  std::string name;
  std::optional<std::string> title;
  std::string color;
  std::string provider;
  std::optional<std::string> model;
  std::string instructions;
  std::string folder;
  std::optional<std::string> team;
  friend bool operator==(const BotDetail&, const BotDetail&) = default;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::NewBot> {
  using T = tarn::bots::NewBot;
  static constexpr std::string_view name = "NewBot";
  static constexpr std::string_view doc = " What the form asks for when a bot is created.";
  static constexpr auto fields =
      std::tuple{field("name", &T::name),   field("color", &T::color),
                 field("provider", &T::provider), field("model", &T::model),
                 field("instructions", &T::instructions), field("team", &T::team)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotSetup> {
  using T = tarn::bots::BotSetup;
  static constexpr std::string_view name = "BotSetup";
  static constexpr std::string_view doc =
      " What the details tab changes in a bot's setup: the engine, the model it names, and its team.";
  static constexpr auto fields =
      std::tuple{field("provider", &T::provider), field("model", &T::model), field("team", &T::team)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotSummary> {
  using T = tarn::bots::BotSummary;
  static constexpr std::string_view name = "BotSummary";
  static constexpr std::string_view doc = " A bot as the bots screen lists it.";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),         field("name", &T::name),   field("color", &T::color),
                 field("provider", &T::provider), field("model", &T::model), field("team", &T::team)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotDetail> {
  using T = tarn::bots::BotDetail;
  static constexpr std::string_view name = "BotDetail";
  static constexpr std::string_view doc =
      " A bot as its details tab shows it: the summary, the instructions the user wrote, and its folder.";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),         field("name", &T::name),   field("title", &T::title),
      field("color", &T::color),   field("provider", &T::provider), field("model", &T::model),
      field("instructions", &T::instructions), field("folder", &T::folder), field("team", &T::team)};
};
