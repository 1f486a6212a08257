/*
 * Two handlers turn a tool call's JSON arguments into memory store operations, and a registration
 * function adds them to the service's table. A handler checks that a required field is present
 * before it looks up the bot's folder. A store failure comes back as the unexpected side with the
 * store's message; success is a short Portuguese sentence or, for a topic read, the topic's text.
 * The handlers keep no state between calls.
 */
#include "bots/tools/memory_tools.hpp"

#include <fmt/format.h>

#include <chrono>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_memory.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

ToolOutcome memory_update(const BotToolService& service, const BotToolContext& context, const json::Value& arguments) {
  const auto add = trimmed_member(arguments, "add");
  const auto remove = trimmed_member(arguments, "remove");
  if (!add && !remove) {
    return std::unexpected(std::string("Informe add (uma nota para guardar) ou remove (um trecho da nota a apagar)."));
  }
  auto folder = existing_bot_dir(service.bots_root(), context.bot_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::string answer;
  // Removal runs before the addition, so a call with both fields cannot delete the note it is
  // adding, even when that note contains the removed excerpt. A failed removal returns here and
  // nothing is added.
  if (remove) {
    auto removed = memory::remove_memory_notes(*folder, *remove);
    if (!removed) return std::unexpected(removed.error().message());
    answer = fmt::format("Apaguei {} nota(s) que citavam \"{}\".", *removed, *remove);
  }
  if (add) {
    auto archived = memory::append_memory_note(*folder, *add, utc_date_today());
    if (!archived) return std::unexpected(archived.error().message());
    // Joins the two sentences when both fields were given; with `add` alone the answer is still
    // empty and gets no leading space.
    if (!answer.empty()) answer += ' ';
    answer += (*archived == 0
                        ? std::string("Anotei.")
                        : fmt::format("Anotei. A memória estava cheia, então {} nota(s) antiga(s) foram para o arquivo.",
                                      *archived));
  }
  return answer;
}

ToolOutcome memory_topic(const BotToolService& service, const BotToolContext& context, const json::Value& arguments) {
  const auto topic = trimmed_member(arguments, "topic");
  if (!topic) return std::unexpected(std::string("Informe o tópico com o campo topic."));
  auto folder = existing_bot_dir(service.bots_root(), context.bot_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // `add` wins over `write`: a call with both appends and ignores the rewrite. With neither, the
  // topic is read. `title` and `aliases` count only together with `add`.
  if (const auto add = trimmed_member(arguments, "add")) {
    const auto title = trimmed_member(arguments, "title");
    const auto aliases = trimmed_member(arguments, "aliases");
    auto saved = memory::save_topic_note(*folder, *topic, title ? std::optional<std::string_view>(*title) : std::nullopt,
                                         aliases ? std::optional<std::string_view>(*aliases) : std::nullopt, *add,
                                         utc_date_today());
    if (!saved) return std::unexpected(saved.error().message());
    return fmt::format("Anotei no tópico {}.", *topic);
  }
  if (const auto text = trimmed_member(arguments, "write")) {
    auto written = memory::replace_topic_text(*folder, *topic, *text);
    if (!written) return std::unexpected(written.error().message());
    return fmt::format("Reescrevi o tópico {}.", *topic);
  }
  auto read = memory::read_topic_text(*folder, *topic);
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

}  // namespace

std::string utc_date_today() {
  // The system clock counts in UTC, so at 22:00 in a UTC-3 zone this is already the next day's
  // date.
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                     static_cast<unsigned>(today.day()));
}

void add_memory_tools(BotToolService& service) {
  service.add_tool({"bot_memory_update", std::nullopt, memory_update});
  service.add_tool({"bot_memory_topic", std::nullopt, memory_topic});
}

}  // namespace tarn::bots::tools
