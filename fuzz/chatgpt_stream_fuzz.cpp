// The ChatGPT Responses event stream as the server sends it, and an error
// answer's status and body: the turn sees the same events however the bytes
// are cut, no text is longer than the stream's limits, a function call that
// passes its checks is one the turn can run, and every failure is one of the
// engine's own sentences, never the server's text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/http_exchange.hpp"
#include "bots/engines/chatgpt/function_calls.hpp"
#include "bots/engines/chatgpt/output_filter.hpp"
#include "bots/engines/chatgpt/response_events.hpp"
#include "bots/engines/chatgpt/usage_errors.hpp"
#include "bots/mcp/event_stream.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;
namespace json = tarn_core::json;
namespace chatgpt = tarn::bots::chatgpt_engine;

namespace {

// Small limits, so short inputs reach them.
constexpr std::size_t kLine = 4096;
constexpr std::size_t kEvent = 2048;
constexpr std::size_t kStream = 16384;

// Matched by exact equality once the status suffix is cut off, so rewording one of these in the
// engine means changing it here too.
constexpr std::array<std::string_view, 10> kUsageSentences{
    "This model is not available on the connected ChatGPT account. Refresh the bot's models.",
    "This ChatGPT account or workspace cannot use its plan in Tarn.",
    "ChatGPT could not check plan usage. Try again later.",
    "ChatGPT plan usage for Tarn is limited. Check Usage in ChatGPT settings.",
    "This ChatGPT plan or model does not support something the bot requested.",
    "ChatGPT could not complete the request.",
    "The ChatGPT account no longer authorizes Tarn. Sign in again in Settings.",
    "ChatGPT did not allow this account or request.",
    "ChatGPT is limiting requests. Try again later.",
    "ChatGPT is temporarily unavailable. Try again later.",
};

constexpr std::array<std::string_view, 7> kStreamSentences{
    "The ChatGPT response ended before it completed.",
    "ChatGPT returned an unreadable stream event.",
    "ChatGPT returned a stream event without text.",
    "ChatGPT did not complete the response.",
    "ChatGPT completed the response without output.",
    "The ChatGPT response stream exceeded the local size limit.",
    "A ChatGPT stream event exceeded the local size limit.",
};

constexpr std::array<std::string_view, 6> kCallSentences{
    "ChatGPT sent an unnamed function call.",
    "ChatGPT requested a tool this bot does not have.",
    "ChatGPT returned an unfinished function call.",
    "ChatGPT returned a function call without a valid ID.",
    "ChatGPT repeated a function call ID.",
    "ChatGPT sent invalid function arguments.",
};

// N is deduced, so the tables of 10, 7 and 6 sentences share this helper. The whole text must
// match; a sentence with server text appended fails.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& sentences, std::string_view text) {
  return std::ranges::find(sentences, text) != sentences.end();
}

// What the turn saw, in a form that compares.
struct Seen {
  // Each entry starts with its kind, so a delta and a failure carrying the same text still compare
  // as different.
  std::vector<std::string> events;
  // The outputs are also kept as JSON, because check_output_item needs the items themselves and
  // not their written form.
  std::vector<json::Array> completed;
  std::optional<std::string> failure;
  bool finished = false;
};

// The piece must not be 0, or the loop would never advance on a non-empty text. Ten bytes in
// pieces of 4 are fed as 4, 4 and 2, since substr shortens the last one. The reader and the events
// are new on each call, so two runs share no state.
Seen read_in_pieces(std::string_view text, std::size_t piece) {
  Seen seen;
  chatgpt::ResponseEvents events([&](chatgpt::StreamEvent event) {
    if (auto* delta = std::get_if<chatgpt::TextDelta>(&event)) {
      check(delta->text.size() < kEvent, "no delta is longer than an event may be");
      seen.events.push_back("delta:" + delta->text);
    } else if (auto* done = std::get_if<chatgpt::Completed>(&event)) {
      seen.events.push_back("completed:" + json::write(json::Value(done->output)));
      seen.completed.push_back(done->output);
    } else {
      // std::get throws if the event holds another alternative, so a kind added to StreamEvent
      // can't pass here as a failure unnoticed.
      seen.events.push_back("failed:" + std::get<chatgpt::Failed>(event).text);
    }
    return true;
  });
  tarn::bots::EventStreamReader reader(kLine, kEvent, kStream);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    if (!events.feed(reader, text.substr(at, piece))) break;
  }
  // Read only after the last feed, since the failure and the finished flag describe the stream as
  // a whole.
  seen.failure = events.failure;
  seen.finished = events.finished;
  return seen;
}

// The caller passes the same seen set for every item, so ids gathered from earlier items count as
// repeats here.
void check_output_item(const json::Value& item, const std::vector<json::Value>& offered, std::set<std::string>& seen) {
  const auto kept = chatgpt::keep_replayed_output_item(item);
  const auto* fields = item.as_object();
  const auto* type = fields ? fields->find("type") : nullptr;
  // An item that is no object, or whose type is missing or not a string, gets an empty kind. The
  // number 5 as an item therefore must not be kept, and the function returns before the call
  // checks.
  const std::string kind = type && type->is_string() ? *type->as_string() : std::string();
  if (kept) {
    const auto* encrypted = fields->find("encrypted_content");
    check(kind == "function_call" || kind == "message" || (kind == "reasoning" && encrypted && encrypted->is_string()),
          "only calls, messages and encrypted reasoning are repeated");
    // Looks at the kept copy and not at the item, which may still carry the field.
    check(!kept->as_object()->find("created_by"), "a repeated item has no created_by");
  } else {
    // The other direction of the rule: reasoning without encrypted content and unknown kinds may
    // be dropped, but these two may not.
    check(kind != "function_call" && kind != "message", "calls and messages are always repeated");
  }

  if (kind != "function_call") return;
  // Counted before validation, because validate_function_call itself adds the accepted id to the
  // set.
  const std::size_t known = seen.size();
  auto call = chatgpt::validate_function_call(item, offered, seen);
  if (!call) {
    check(one_of(kCallSentences, call.error()), "a refused call ends the turn with a sentence of ours");
    return;
  }
  check(!call->call_id.empty() && call->call_id.size() <= 128, "a checked call's id is 1 to 128 bytes");
  check(seen.size() == known + 1 && seen.contains(call->call_id), "a checked call's id is remembered");
  const auto* arguments = fields->find("arguments");
  check(arguments && arguments->is_string() && arguments->as_string()->size() <= chatgpt::kMaxArgumentBytes,
        "a checked call's arguments are at most 32 KiB");
  // Parses the argument text independently and compares, so a call whose arguments were altered on
  // the way is caught.
  auto parsed = json::parse(*arguments->as_string());
  check(parsed && parsed->is_object() && *parsed->as_object() == call->arguments,
        "a checked call's arguments are the object it sent");
  check(std::ranges::any_of(offered, [&](const json::Value& tool) {
          return *tool.as_object()->find("name")->as_string() == call->name;
        }),
        "a checked call names an offered tool");
  // The id is in the set by now, so validating the identical item again has to be refused.
  auto again = chatgpt::validate_function_call(item, offered, seen);
  check(!again, "the same call id never runs twice");
}

void check_error_answer(long status, std::string_view text) {
  tarn::http::Head head;
  head.status = status;
  // The text's first line doubles as the request id. With no line feed, find gives npos and the
  // minimum is 120, which lies above the 96 bytes a kept id may have, so overlong ids are tried
  // too.
  const std::string id(text.substr(0, std::min<std::size_t>(text.find('\n'), 120)));
  head.headers = {{"X-Request-Id", id}};
  const auto sentence = chatgpt::check_response_status(head, text);
  // Status 204 must give no sentence, while 199 and 300 must each give one.
  check(sentence.has_value() == (status < 200 || status > 299), "only an answer outside 2xx is an error");
  if (!sentence) return;
  const auto kept = chatgpt::kept_request_id(head);
  if (kept) {
    check(kept->starts_with("req_") && kept->size() <= 96 &&
              std::ranges::all_of(*kept, [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
              }),
          "a kept request id is req_ and word characters, at most 96 bytes");
  }
  // Rebuilds the expected ending: status 429 with the kept id req_ab gives " (HTTP 429, request
  // req_ab)", and without a kept id " (HTTP 429)".
  const std::string suffix = kept ? " (HTTP " + std::to_string(status) + ", request " + *kept + ")"
                                  : " (HTTP " + std::to_string(status) + ")";
  // Has to come before the next check, whose size subtraction would wrap around if the sentence
  // were shorter than the suffix.
  check(sentence->ends_with(suffix), "an error answer ends with its status and kept request id");
  check(one_of(kUsageSentences, std::string_view(*sentence).substr(0, sentence->size() - suffix.size())),
        "an error answer's sentence is one of ours");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[1] % 7;
  // The first two bytes choose the status, 100 to 599, and the second also the piece size, 1 to 7.
  // Bytes 1 and 4 give 260, so status 360, and pieces of 5.
  const long status = 100 + ((data[0] << 8) | data[1]) % 500;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  // A piece longer than the text hands it over in a single feed, the reference the small pieces
  // are compared with.
  const Seen whole = read_in_pieces(text, text.size() + 1);
  const Seen pieces = read_in_pieces(text, piece);
  check(whole.events == pieces.events, "the same events however the stream is cut");
  check(whole.failure == pieces.failure && whole.finished == pieces.finished,
        "the stream ends the same however it is cut");
  check(!(whole.finished && whole.failure), "a completed response is not also a failure");
  // A failure may come from either table, as the stream can end on its own limits or on an error
  // the engine words as a usage sentence.
  if (whole.failure) {
    check(one_of(kStreamSentences, *whole.failure) || one_of(kUsageSentences, *whole.failure),
          "a stream failure is one of our sentences");
  }

  const std::vector<json::Value> offered = chatgpt::tool_definitions({
      json::Object{{"name", "bot_read_file"}, {"description", "Reads a file."}, {"inputSchema", json::Object{}}},
      json::Object{{"name", "tarn_list_agents"}, {"inputSchema", json::Object{}}},
  });
  // Lives across all completed outputs of this input, so an id repeated in a later output is
  // refused as well.
  std::set<std::string> seen_ids;
  for (const auto& output : whole.completed) {
    for (const auto& item : output) check_output_item(item, offered, seen_ids);
  }

  check_error_answer(status, text);
  return 0;
}
