/*
 * Turns the raw values of a bot's form into values fit to store, or into one English refusal. The
 * functions take their input as const or as a view and return new values, so a refused form leaves
 * the caller's data as it was. validate_bot_setup covers a whole new bot and check_bot_setup a
 * later change of provider, model and team; both stop at the first value that fails.
 * color_for_new_bot alone looks at the existing bots, through list_bots.
 */
#include "bots/store/bot_setup_check.hpp"

#include <algorithm>
#include <array>

#include "bots/store/bot_folder.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

// The order matters: color_for_new_bot hands out the first free entry from the left.
constexpr std::array<std::string_view, 8> kColors = {"rose",  "sky",   "indigo", "violet",
                                                     "amber", "green", "teal",   "graphite"};
constexpr std::array<std::string_view, 3> kProviders = {"claude", "chatgpt", "grok"};

// The whole string must match, case included: "rose" is found, "Rose" and " rose" are not.
bool setup_value_known(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Trimmed; none when blank; `refusal` past `limit` characters.
std::expected<std::optional<std::string>, std::string> checked_optional_text(const std::optional<std::string>& text,
                                                                     std::size_t limit, std::string_view refusal) {
  // An absent text and a blank one both succeed with an empty optional, so callers test the
  // expected for a refusal before they look at the optional.
  if (!text) return std::nullopt;
  const std::string_view trimmed = tarn_core::text::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  // The limit is inclusive and applies after trimming: with a limit of 24, a label of 24
  // characters between spaces passes and one of 25 is refused.
  if (tarn_core::text::char_count(trimmed) > limit) return std::unexpected(std::string(refusal));
  return std::string(trimmed);
}

}  // namespace

std::expected<std::string, std::string> check_bot_name(std::string_view name) {
  const std::string_view trimmed = tarn_core::text::trim_unicode(name);
  const std::size_t count = tarn_core::text::char_count(trimmed);
  // A blank name trims to a count of 0. A name of fitting length can still leave an empty folder
  // slug, and gets the same refusal.
  if (count < 1 || count > 40 || folder_slug(trimmed).empty()) {
    return std::unexpected("the bot name needs 1 to 40 characters, with letters or digits");
  }
  return std::string(trimmed);
}

std::expected<std::optional<std::string>, std::string> check_bot_title(const std::optional<std::string>& title) {
  return checked_optional_text(title, 120, "the title can be at most 120 characters");
}

std::string color_for_new_bot(const std::filesystem::path& root, std::string_view preferred) {
  auto bots = list_bots(root);
  // A failed listing is not reported; the bot simply gets the preferred colour.
  if (!bots) return std::string(preferred);
  const auto taken = [&](std::string_view color) {
    return std::ranges::any_of(*bots, [&](const BotSummary& bot) { return bot.color == color; });
  };
  if (!taken(preferred)) return std::string(preferred);
  // With "sky" preferred and bots holding "sky" and "rose", the search passes both and returns
  // "indigo".
  const auto free = std::ranges::find_if(kColors, [&](std::string_view color) { return !taken(color); });
  return std::string(free == kColors.end() ? preferred : *free);
}

std::expected<std::string, std::string> check_bot_color(std::string_view color) {
  if (!setup_value_known(kColors, color)) return std::unexpected("that colour is not one Tarn offers");
  return std::string(color);
}

std::expected<std::optional<std::string>, std::string> check_bot_model(const std::optional<std::string>& model) {
  return checked_optional_text(model, 256, "the model name is longer than 256 characters");
}

std::expected<std::optional<std::string>, std::string> check_bot_team(const std::optional<std::string>& team) {
  return checked_optional_text(team, 24, "the team name is longer than 24 characters");
}

std::expected<BotSetup, std::string> check_bot_setup(const BotSetup& setup) {
  if (!setup_value_known(kProviders, setup.provider)) return std::unexpected("that provider is not one Tarn knows");
  // The model is checked before the team here, so when both are too long the model's refusal is
  // returned.
  auto model = check_bot_model(setup.model);
  if (!model) return std::unexpected(std::move(model.error()));
  auto team = check_bot_team(setup.team);
  if (!team) return std::unexpected(std::move(team.error()));
  return BotSetup{setup.provider, std::move(*model), std::move(*team)};
}

std::expected<BotSettings, std::string> validate_bot_setup(const NewBot& form) {
  auto name = check_bot_name(form.name);
  if (!name) return std::unexpected(std::move(name.error()));
  if (!setup_value_known(kColors, form.color)) return std::unexpected("that colour is not one Tarn offers");
  if (!setup_value_known(kProviders, form.provider)) return std::unexpected("that provider is not one Tarn knows");
  // The instructions are only measured; no field of the returned settings is filled from them.
  const std::size_t instructions = tarn_core::text::char_count(tarn_core::text::trim_unicode(form.instructions));
  if (instructions < 1 || instructions > 8000) return std::unexpected("the instructions need 1 to 8000 characters");
  auto team = checked_optional_text(form.team, 24, "the team name is longer than 24 characters");
  if (!team) return std::unexpected(std::move(team.error()));
  auto model = checked_optional_text(form.model, 256, "the model name is longer than 256 characters");
  if (!model) return std::unexpected(std::move(model.error()));
  // Starting from the defaults gives every field not assigned below its default value.
  BotSettings settings = default_bot_config();
  settings.name = std::move(*name);
  settings.color = form.color;
  settings.provider = form.provider;
  settings.model = std::move(*model);
  settings.team = std::move(*team);
  return settings;
}

}  // namespace tarn::bots
