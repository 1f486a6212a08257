/*
 * Builds the routing question as compact JSON, together with the list of choices an answer may
 * name. Names, teams, summaries and history lines go through shortened, which evens out white
 * space and cuts by characters; the new message is only trimmed and cut. Members are added in a
 * fixed order, which is the order they have in the body.
 */
#include "bots/engines/jev/jev_request.hpp"

#include <iterator>
#include <utility>

#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::jev {
namespace {

namespace json = tarn_core::json;
namespace text = tarn_core::text;

constexpr std::size_t kNameChars = 80;
constexpr std::size_t kTeamChars = 120;
constexpr std::size_t kSummaryChars = 400;
constexpr std::size_t kLineChars = 500;
constexpr std::size_t kHistoryChars = 6000;
constexpr std::size_t kMessageChars = 8000;

constexpr std::string_view kInstructions =
    "Which bot in this room should answer `new_message`? Choose __everyone__ only when the message needs several "
    "members to answer.";
constexpr std::string_view kEveryoneCriterion =
    "Several members: the message explicitly needs answers or work from more than one member of the room, for "
    "example it asks everyone or asks each member for their part.";

json::Array shortened_names(const std::vector<std::string>& names) {
  json::Array out;
  for (const auto& name : names) out.emplace_back(shortened(name, kNameChars));
  return out;
}

// Newest first until the next message would pass the history's budget; the
// kept ones come back oldest first.
json::Array recent_messages(const std::vector<RoutingLine>& history) {
  std::vector<json::Value> kept;
  std::size_t total = 0;
  for (auto line = history.rbegin(); line != history.rend(); ++line) {
    std::string said = shortened(line->text, kLineChars);
    // Skipped before the count, so a blank message uses none of the budget, not even for its
    // sender's name.
    if (said.empty()) continue;
    // The text counts as shortened but the sender's name in full. With 500 and 6 characters a
    // message costs 506, so eleven make 5566 and a twelfth would make 6072, past the budget.
    total += text::char_count(said) + text::char_count(line->from);
    if (total > kHistoryChars) break;
    kept.emplace_back(json::Object{{"from", shortened(line->from, kNameChars)}, {"text", std::move(said)}});
  }
  return json::Array(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

// Gives "Ana, Docs bot. Writes the docs." with a team and a summary, and "Rui bot." with neither.
std::string criterion(const RoutingCandidate& candidate) {
  std::string out = shortened(candidate.name, kNameChars);
  if (candidate.team) {
    // A blank team reads as none rather than as an empty ", " before "bot.".
    if (auto team = shortened(*candidate.team, kTeamChars); !team.empty()) out += ", " + team;
  }
  out += " bot.";
  if (auto summary = shortened(candidate.summary, kSummaryChars); !summary.empty()) out += " " + summary;
  return out;
}

}  // namespace

std::string shortened(std::string_view raw, std::size_t limit) {
  const std::string valid = text::lossy_utf8(raw);
  std::string joined;
  bool gap = false;
  for (std::size_t at = 0; at < valid.size();) {
    const std::size_t start = at;
    if (text::is_unicode_space(text::next_code_point(valid, at))) {
      // White space is only noted here and written as one space before the next visible character.
      // Leading space is never noted and trailing space never written, so "  two\t\n words  "
      // becomes "two words".
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    joined.append(valid, start, at - start);
  }
  if (text::char_count(joined) <= limit) return joined;
  // Without this, `limit - 1` below would wrap round to a huge number.
  if (limit == 0) return {};
  return std::string(text::first_chars(joined, limit - 1)) + "…";
}

RoutingRequest routing_request(const RoutingQuestion& question) {
  json::Array bots;
  json::Object criteria;
  RoutingRequest request;
  for (const auto& candidate : question.candidates) {
    bots.emplace_back(shortened(candidate.name, kNameChars));
    // Must run before the id is set below, or every id would already be found and none offered. A
    // repeated id is offered once, though its name is listed again in `bots`.
    if (!criteria.find(candidate.id)) request.choices.push_back(candidate.id);
    criteria.set(candidate.id, criterion(candidate));
  }
  criteria.set(std::string(kEveryone), kEveryoneCriterion);
  request.choices.emplace_back(kEveryone);

  json::Object state;
  state.append("room", shortened(question.room, kNameChars));
  state.append("humans_in_room", shortened_names(question.humans));
  state.append("bots_in_room", std::move(bots));
  if (auto recent = recent_messages(question.history); !recent.empty()) state.append("recent_messages", std::move(recent));
  // The message keeps its inner spaces and line breaks. It is trimmed before the cut, so blanks at
  // its start use none of the 8000 characters, and no "…" marks the cut.
  const std::string message = text::lossy_utf8(question.text);
  state.append("new_message",
               json::Object{{"from", shortened(question.author, kNameChars)},
                            {"text", std::string(text::first_chars(text::trim_unicode(message), kMessageChars))}});

  json::Object routing;
  routing.append("type", "choice");
  routing.append("instructions", kInstructions);
  routing.append("criteria", std::move(criteria));
  json::Object body;
  body.append("state", std::move(state));
  body.append("mode", "jev-latest");
  body.append("questions", json::Object{{"roomRouting", std::move(routing)}});
  request.body = json::write(body);
  return request;
}

}  // namespace tarn::bots::jev
