#pragma once
// The limits a bot's form keeps, checked before anything is written. Lengths
// count characters after trimming white space at both ends.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bots/model/bot_records.hpp"
#include "bots/model/bot_settings.hpp"

namespace tarn::bots {

/// The new bot's settings (trimmed name, model and team normalised, the rest
/// default) or the first refusal in the order name, colour, provider,
/// instructions, team, model.
std::expected<BotSettings, std::string> validate_bot_setup(const NewBot& form);

/// The trimmed name, or the name refusal: 1 to 40 characters with a letter or digit.
std::expected<std::string, std::string> check_bot_name(std::string_view name);

/// The trimmed title, none when blank, or the refusal past 120 characters.
std::expected<std::optional<std::string>, std::string> check_bot_title(const std::optional<std::string>& title);

/// The colour when it is one of the eight exactly, else the colour refusal.
std::expected<std::string, std::string> check_bot_color(std::string_view color);
/// The colour Tarn gives a bot it makes: `preferred` unless another bot of
/// `root` has it, else the first of the eight that no bot has, so members of a
/// channel can be told apart by their dots; `preferred` when all are taken.
std::string color_for_new_bot(const std::filesystem::path& root, std::string_view preferred);
/// The trimmed model, none when blank, or the refusal past 256 characters.
std::expected<std::optional<std::string>, std::string> check_bot_model(const std::optional<std::string>& model);
/// The trimmed team label, none when blank, or the refusal past 24 characters.
std::expected<std::optional<std::string>, std::string> check_bot_team(const std::optional<std::string>& team);
/// The provider, model and team of a setup change as stored, or the first refusal.
std::expected<BotSetup, std::string> check_bot_setup(const BotSetup& setup);

}  // namespace tarn::bots
