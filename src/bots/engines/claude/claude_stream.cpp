/*
 * Turns the JSON lines of Claude Code's stream into a reply, activity steps and a final outcome.
 * `StreamReader::line` takes one line at a time: tool uses open steps that their results later
 * close, text pieces go to the sink and into the kept reply, and a result event sets the outcome.
 * `outcome` prefers that result over the streamed reply. Lines that can't be parsed, and members
 * of an unexpected type, are passed over without an error.
 */
#include "bots/engines/claude/claude_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bots/store/bot_activity.hpp"

namespace tarn::bots::claude {

namespace json = tarn_core::json;

namespace {

// Gives null both when the value is no object and when the key is absent, so callers can test one
// pointer instead of checking the shape first.
const json::Value* event_member(const json::Value& value, std::string_view key) {
  const auto* object = value.as_object();
  return object ? object->find(key) : nullptr;
}

const std::string* event_text(const json::Value& value, std::string_view key) {
  const auto* found = event_member(value, key);
  return found ? found->as_string() : nullptr;
}

bool event_has_type(const json::Value& value, std::string_view type) {
  const auto* found = event_text(value, "type");
  return found && *found == type;
}

// Exactly four hex digits are required. `from_chars` stops at the first other character, so "12G4"
// would parse as 0x12; comparing the end pointer rejects it.
std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, unit, 16);
  if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
  return unit;
}

bool in_units(std::optional<unsigned> unit, unsigned low, unsigned high) {
  return unit && *unit >= low && *unit <= high;
}

// Claude Code writes a lone UTF-16 surrogate of the model's text as its "\u"
// escape, which no UTF-8 text can hold: the line with each one as U+FFFD, or
// none when it has none.
std::optional<std::string> lone_surrogates_replaced(std::string_view line) {
  std::string out;
  bool replaced = false;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t slash = line.find('\\', at);
    if (slash == std::string_view::npos || slash + 1 >= line.size()) break;
    // The backslash and the character after it are copied together. An escaped backslash is thus
    // consumed whole, and a "ud800" that follows it is read as plain text, not as an escape.
    out.append(line, at, slash + 2 - at);
    at = slash + 2;
    if (line[slash + 1] != 'u') continue;
    const auto unit = hex_unit(line, at);
    // The digits of an ordinary escape are not copied here; `at` still points at them, so the next
    // copy takes them along.
    if (!in_units(unit, 0xD800, 0xDFFF)) continue;
    if (in_units(unit, 0xD800, 0xDBFF) && line.substr(at + 4, 2) == "\\u" &&
        in_units(hex_unit(line, at + 6), 0xDC00, 0xDFFF)) {
      out.append(line, at, 10);
      at += 10;
      continue;
    }
    out += "fffd";
    at += 4;
    replaced = true;
  }
  if (!replaced) return std::nullopt;
  out.append(line, std::min(at, line.size()));
  return out;
}

// The longest start of `text` within `limit` bytes that ends between two
// characters of its UTF-8.
std::string_view utf8_start(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `text[end]` is the first byte left out. If it continues a character, the cut would split that
  // character, so it moves back: "aé" with a limit of 2 gives "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// None means the event is malformed: no subtype, no boolean `is_error`, or a result that is
// neither text nor null. Without a result text the turn counts as failed, even if the subtype is
// "success".
std::optional<TurnOutcome> read_result_event(const json::Value& event) {
  const auto* subtype = event_text(event, "subtype");
  const auto* is_error = event_member(event, "is_error");
  if (!subtype || !is_error || !is_error->is_bool()) return std::nullopt;
  const auto* result_member = event_member(event, "result");
  if (result_member && !result_member->is_null() && !result_member->is_string()) return std::nullopt;
  const auto* result = result_member ? result_member->as_string() : nullptr;
  if (!result) return TurnOutcome{fmt::format("Claude ended with {}.", *subtype), false, false};
  const bool ok = !*is_error->as_bool() && *subtype == "success";
  return TurnOutcome{*result, ok, false};
}

void StreamReader::line(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    // The repair is tried only after a failed parse, so a line that parses is never altered.
    const auto mended = lone_surrogates_replaced(text);
    if (!mended) return;
    parsed = json::parse(*mended);
    if (!parsed) return;
  }
  const json::Value& event = *parsed;
  const auto* inner = event_member(event, "event");
  // A tool use can appear here at its start and again in the assistant message below;
  // `note_tool_use` ignores an id that is still open.
  if (event_has_type(event, "stream_event") && inner && event_has_type(*inner, "content_block_start")) {
    if (const auto* block = event_member(*inner, "content_block"); block && event_has_type(*block, "tool_use")) {
      note_tool_use(*block);
    }
  }
  if (const auto* message = event_member(event, "message")) {
    if (const auto* content = event_member(*message, "content"); content && content->is_array()) {
      const bool assistant = event_has_type(event, "assistant");
      const bool user = event_has_type(event, "user");
      for (const auto& block : *content->as_array()) {
        if (assistant && event_has_type(block, "tool_use")) note_tool_use(block);
        if (user && event_has_type(block, "tool_result")) answer_tool_use(block);
      }
    }
  }
  if (event_has_type(event, "stream_event") && inner) {
    if (const auto* delta = event_member(*inner, "delta"); delta && event_has_type(*delta, "text_delta")) {
      if (const auto* piece = event_text(*delta, "text")) add_reply(*piece);
    }
  }
  if (event_has_type(event, "result")) {
    // A malformed result leaves an earlier one in place, while a later valid one replaces it.
    if (auto outcome = read_result_event(event)) result_ = bounded(std::move(*outcome));
  }
}

std::optional<TurnOutcome> StreamReader::outcome() const {
  if (result_) return result_;
  // A streamed reply without a result counts as a success only when an overlong line was noted;
  // otherwise there is no outcome.
  if (overlong_line_ && !reply_.empty()) return TurnOutcome{reply_, true, false};
  return std::nullopt;
}

void StreamReader::add_reply(std::string_view piece) {
  if (cut_) return;
  if (reply_.size() + piece.size() <= kMaxAnswerBytes) {
    reply_ += piece;
    sink_.delta(piece);
    return;
  }
  // Until the cut, `reply_` never exceeds the bound, so this subtraction can't wrap around. The
  // note is added on top, so a cut reply can end up longer than the bound.
  const std::string_view kept = utf8_start(piece, kMaxAnswerBytes - reply_.size());
  cut_ = true;
  reply_ += kept;
  reply_ += kAnswerCutNote;
  if (!kept.empty()) sink_.delta(kept);
  sink_.delta(kAnswerCutNote);
}

// A result repeats the whole answer: once the streamed one was cut, that is
// the answer, and a result text past the bound is cut the same way.
TurnOutcome StreamReader::bounded(TurnOutcome outcome) const {
  // A failed result keeps its own text even after a cut, bounded below if it is too long.
  if (cut_ && outcome.ok) {
    outcome.text = reply_;
  } else if (outcome.text.size() > kMaxAnswerBytes) {
    std::string text(utf8_start(outcome.text, kMaxAnswerBytes));
    text += kAnswerCutNote;
    outcome.text = std::move(text);
  }
  return outcome;
}

void StreamReader::note_tool_use(const json::Value& block) {
  // Answered uses are erased, so this limits only those still open. A use skipped here has no
  // entry, and its later result is ignored.
  if (tool_uses_.size() >= kMaxOutstandingToolUses) return;
  const auto* id = event_text(block, "id");
  const auto* name = event_text(block, "name");
  if (!id || id->size() > 128 || !name || tool_uses_.contains(*id)) return;
  tool_uses_.emplace(*id, bot_activity::start_activity_step(*name));
}

void StreamReader::answer_tool_use(const json::Value& block) {
  const auto* id = event_text(block, "tool_use_id");
  if (!id) return;
  const auto found = tool_uses_.find(*id);
  if (found == tool_uses_.end()) return;
  // The step is copied out before the erase, which invalidates `found`.
  const auto step = found->second;
  tool_uses_.erase(found);
  if (!step) return;
  const auto* is_error = event_member(block, "is_error");
  // A missing or non-boolean `is_error` counts as success.
  const bool failed = is_error && is_error->as_bool().value_or(false);
  bot_activity::finish_activity_step(step, !failed);
}

}  // namespace tarn::bots::claude
