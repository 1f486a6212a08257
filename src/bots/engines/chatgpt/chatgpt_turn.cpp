/*
 * Carries one user message through as many requests as the model's function calls need, and gives
 * back the reply text or one sentence of failure. Turn::run builds a body from the growing input,
 * receive reads the streamed answer from a queue filled by a StreamThread, and tool_round runs the
 * calls and adds their outputs to the input for the next request. reply_ gathers text across the
 * rounds, and one deadline spans them all. A stop is polled between steps and ends the turn as a
 * success holding the text so far. Turn serves a single run, since returning moves reply_ out.
 */
#include "bots/engines/chatgpt/chatgpt_turn.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "bots/engines/chatgpt/function_calls.hpp"
#include "bots/engines/chatgpt/output_filter.hpp"
#include "bots/engines/chatgpt/request_body.hpp"
#include "bots/engines/chatgpt/response_stream.hpp"
#include "bots/model/chatgpt_access.hpp"
#include "bots/store/bot_activity.hpp"
#include "core/json_member.hpp"
#include "core/text_rules.hpp"
#include "core/thread_name.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kReplyTooLong = "The ChatGPT reply exceeded the local size limit.";

// How one round or step ended when it did not simply go on.
struct Stopped {};
using Halt = std::variant<Stopped, std::string>;

// A missing "type", or one that is not a string, is simply no match.
bool has_type(const json::Value& item, std::string_view type) {
  const auto* found = member(item, "type");
  return found && found->is_string() && *found->as_string() == type;
}

// The texts and refusals of every message item, in order, without separators.
std::string final_text(const json::Array& output) {
  std::string text;
  for (const auto& item : output) {
    if (!has_type(item, "message")) continue;
    const auto* content = member(item, "content");
    if (!content || !content->is_array()) continue;
    for (const auto& part : *content->as_array()) {
      // Refusals count as reply text, so a response made up of one refusal reaches the user
      // instead of ending as "did not return a reply".
      const char* key = has_type(part, "output_text") ? "text" : has_type(part, "refusal") ? "refusal" : nullptr;
      if (!key) continue;
      if (const auto* value = member(part, key); value && value->is_string()) text += *value->as_string();
    }
  }
  return text;
}

// Runs one request's stream thread under the request's token; ending the
// round drops the turn's end of the queue and cuts the transfer, so the
// thread ends at once, and only then is the token given back.
class StreamThread {
 public:
  explicit StreamThread(ChatGptToken token) : token_(std::move(token)) {}
  // The join must come last and must happen here: the thread uses queue and token_ in place, and
  // both are destroyed after this body. Joining before the close and the stop could wait out the
  // whole transfer. After a failed start there is no thread to join.
  ~StreamThread() {
    queue.close();
    token_.stop().stop();
    if (thread_.joinable()) thread_.join();
  }
  // The running thread holds `this`, so the object must stay where it is.
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

  /// Starts reading the answer to `body`; false when no thread could start.
  bool start(std::string body, std::chrono::milliseconds left, const StreamLimits& limits) {
    try {
      // limits is captured by reference and must outlive the thread; the body is moved in, as the
      // caller's copy ends with the call.
      thread_ = std::thread([this, body = std::move(body), left, &limits] {
        tarn_core::name_this_thread(kStreamThreadName);
        read_response_stream(token_.text(), body, left, queue, &token_.stop(), limits);
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  EventQueue queue{kEventQueueCapacity};

 private:
  ChatGptToken token_;
  std::thread thread_;
};

class Turn {
 public:
  // Keeps references to the arguments, so they must live until run returns.
  Turn(ChatGptAccess& access, const std::string& model, const ChatGptTurnRequest& request,
       const DeltaCallback& on_delta, const ChatGptToolSet* tools, const TurnLimits& limits)
      : access_(access), model_(model), request_(request), on_delta_(on_delta), tools_(tools), limits_(limits) {}

  ChatGptTurnOutcome run() {
    // Without tools the list stays empty, and a call the model makes anyway ends the turn in
    // tool_round.
    if (tools_) functions_ = tool_definitions(tools_->definitions);
    json::Array input{user_message(request_.text, request_.image_base64_png)};
    // Set once, so later rounds get only what is left: if the first round uses 40 s, the second
    // has 40 s less.
    deadline_ = Clock::now() + limits_.turn;
    if (stopped()) return stopped_reply();
    const std::size_t image_bytes = request_.image_base64_png ? request_.image_base64_png->size() : 0;
    // The loop has no bound of its own; tool_round ends it. Rounds 0 to kMaxToolRounds - 1 may run
    // calls, and one more request may still answer with plain text.
    for (int round = 0;; ++round) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left <= 0ms) return fail(kNoAnswerInTime);
      std::string body = request_body(model_, request_.instructions, input, functions_);
      if (!body_within_limit(body, image_bytes)) return fail("The ChatGPT turn exceeded the local context limit.");
      auto output = receive(std::move(body), left);
      if (!output) return halt(output.error());
      if (auto ended = tool_round(round, std::move(*output), input)) return halt(*ended);
      if (!has_calls_) break;
    }
    // Looks at the text of all rounds together, so words sent before a tool call are enough even
    // if the last response is empty. Trimming serves the check alone; the reply is returned as it
    // came.
    if (tarn_core::text::trim_unicode(reply_).empty()) return fail("ChatGPT did not return a reply.");
    return ChatGptReply{.text = std::move(reply_), .stopped = false};
  }

 private:
  bool stopped() const { return request_.stop && request_.stop->load(); }
  ChatGptTurnOutcome stopped_reply() { return ChatGptReply{.text = std::move(reply_), .stopped = true}; }
  static ChatGptTurnOutcome fail(std::string_view text) { return std::unexpected(std::string(text)); }
  // A stop keeps the partial reply, while a failure gives only its sentence and drops the text.
  ChatGptTurnOutcome halt(const Halt& why) {
    if (std::holds_alternative<Stopped>(why)) return stopped_reply();
    return fail(std::get<std::string>(why));
  }

  // One request: the completed response's output items, once its text is in the reply.
  std::expected<json::Array, Halt> receive(std::string body, std::chrono::milliseconds left) {
    // A token for each request: one signed out meanwhile sends nothing more.
    auto token = access_.access_token();
    if (!token) return std::unexpected(Halt{std::move(token.error().text)});
    StreamThread stream(std::move(*token));
    if (!stream.start(std::move(body), left, limits_.stream)) {
      return std::unexpected(Halt{std::string("Could not start the ChatGPT response stream.")});
    }
    // Marks where this round's text begins, so reconcile can replace it without touching earlier
    // rounds.
    const std::size_t round_start = reply_.size();
    std::string streamed;
    for (;;) {
      if (stopped()) return std::unexpected(Halt{Stopped{}});
      const auto now = Clock::now();
      if (now >= deadline_) return std::unexpected(Halt{std::string(kNoAnswerInTime)});
      // Waits at most 50 ms, so a stop is noticed soon even when nothing arrives. Rounding up
      // keeps a short remainder from becoming a zero wait: 20.3 ms left waits 21 ms, and 0.3 ms
      // waits 1 ms.
      const auto wait = std::min<Clock::duration>(50ms, deadline_ - now);
      auto event = stream.queue.pop(std::max(1ms, std::chrono::ceil<std::chrono::milliseconds>(wait)));
      if (!event) {
        // No event means either that the wait ran out, which just loops, or that the queue is
        // closed and no completion can follow.
        if (stream.queue.closed()) {
          return std::unexpected(Halt{std::string("The ChatGPT response ended before it completed.")});
        }
        continue;
      }
      if (auto* delta = std::get_if<TextDelta>(&*event)) {
        // The stop may have been set while pop was waiting; text that arrives after it is neither
        // kept nor passed on.
        if (stopped()) return std::unexpected(Halt{Stopped{}});
        // Tested before appending, so neither reply_ nor the callback receives a piece that would
        // cross the limit.
        if (reply_.size() + delta->text.size() > kMaxReplyBytes) return std::unexpected(Halt{std::string(kReplyTooLong)});
        reply_ += delta->text;
        if (on_delta_) on_delta_(delta->text);
        streamed += delta->text;
      } else if (auto* failed = std::get_if<Failed>(&*event)) {
        return std::unexpected(Halt{std::move(failed->text)});
      } else {
        if (stopped()) return std::unexpected(Halt{Stopped{}});
        auto& output = std::get<Completed>(*event).output;
        if (auto ended = reconcile(final_text(output), round_start, streamed)) return std::unexpected(*ended);
        // output refers into the event, so the move must be explicit, and it must follow
        // reconcile, which reads the text from it.
        return std::move(output);
      }
    }
  }

  // Makes the reply hold the completed response's own text.
  std::optional<Halt> reconcile(const std::string& text, std::size_t round_start, const std::string& streamed) {
    // After streaming "Hel" with a final "Hello", the rest "lo" is appended and passed on. If
    // nothing was streamed, the whole text is the rest.
    if (text.starts_with(streamed)) {
      const std::string_view rest = std::string_view(text).substr(streamed.size());
      if (rest.empty()) return std::nullopt;
      if (reply_.size() + rest.size() > kMaxReplyBytes) return Halt{std::string(kReplyTooLong)};
      reply_ += rest;
      // The streamed text differs from the final one, so this round's part is cut off and
      // replaced: "Hexlo" becomes "Hello". The callback can only add text and is not called here.
      // An empty final text leaves the streamed text standing.
      if (on_delta_) on_delta_(rest);
    } else if (!text.empty()) {
      // Measured from round_start, because the streamed part is about to be dropped and must not
      // count twice.
      if (round_start + text.size() > kMaxReplyBytes) return Halt{std::string(kReplyTooLong)};
      reply_.resize(round_start);
      reply_ += text;
    }
    return std::nullopt;
  }

  // Runs the response's function calls and carries them into `input`; sets
  // has_calls_. Something only when the turn ends here.
  std::optional<Halt> tool_round(int round, json::Array output, json::Array& input) {
    // Points into output, so output must stay unchanged until the calls have been validated.
    std::vector<const json::Value*> items;
    for (const auto& item : output) {
      if (has_type(item, "function_call")) items.push_back(&item);
    }
    has_calls_ = !items.empty();
    if (!has_calls_) return std::nullopt;
    // seen_ lasts for the whole turn, so its size plus this round's calls is held against
    // kMaxToolCalls before any of them runs. Reaching the limit exactly is allowed.
    if (round == kMaxToolRounds || seen_.size() + items.size() > kMaxToolCalls) {
      return Halt{std::string("The ChatGPT turn reached its local tool-call limit.")};
    }
    if (!tools_) return Halt{std::string("ChatGPT requested a tool this bot does not have.")};
    std::vector<FunctionCall> calls;
    // The whole batch is validated before the first call runs, so one bad call means that none of
    // this round's tools has acted.
    for (const auto* item : items) {
      auto call = validate_function_call(*item, functions_, seen_);
      if (!call) return Halt{std::move(call.error())};
      calls.push_back(std::move(*call));
    }
    json::Array results;
    for (auto& call : calls) {
      // Checked between calls; a call already running is not cut short by either test. Ending here
      // leaves input unchanged.
      if (stopped()) return Halt{Stopped{}};
      if (Clock::now() >= deadline_) return Halt{std::string("ChatGPT did not finish the tool round in time.")};
      results.emplace_back(json::Object{{"type", "function_call_output"},
                                        {"call_id", call.call_id},
                                        {"output", run_call(call)}});
    }
    // The model's own items go in ahead of the results, so that in the next request an output
    // follows the call whose call_id it names.
    for (auto& item : output) {
      if (auto kept = keep_replayed_output_item(std::move(item))) input.push_back(std::move(*kept));
    }
    for (auto& result : results) input.push_back(std::move(result));
    // Catches a stop set during the last call, before another request is built.
    if (stopped()) return Halt{Stopped{}};
    return std::nullopt;
  }

  // The output text of one call, as the model gets it back.
  std::string run_call(FunctionCall& call) {
    const auto step = bot_activity::start_activity_step(call.name);
    const auto result = tools_->execute(call.name, json::Value(std::move(call.arguments)));
    // A failed tool does not end the turn: the model gets {"ok":false,"error":...} as the call's
    // output and can react to it.
    if (!result) {
      bot_activity::finish_activity_step(step, false);
      json::Object failure;
      failure.append("ok", false);
      failure.append("error", result.error());
      return bounded_tool_output(json::write(failure));
    }
    // execute can succeed and still return text that reports a failure; the step is then shown as
    // failed, but the model gets the text either way.
    bot_activity::finish_activity_step(step, !tool_result_failed(*result));
    return bounded_tool_output(*result);
  }

  ChatGptAccess& access_;
  const std::string& model_;
  const ChatGptTurnRequest& request_;
  const DeltaCallback& on_delta_;
  const ChatGptToolSet* tools_;
  const TurnLimits& limits_;
  std::vector<json::Value> functions_;
  std::set<std::string> seen_;
  std::string reply_;
  Clock::time_point deadline_;
  // Written by tool_round and read by run straight after it, to tell a final answer from a round
  // that needs another request.
  bool has_calls_ = false;
};

}  // namespace

ChatGptTurnOutcome chatgpt_turn(ChatGptAccess& access, const std::string& model, const ChatGptTurnRequest& request,
                                const DeltaCallback& on_delta, const ChatGptToolSet* tools, const TurnLimits& limits) {
  return Turn(access, model, request, on_delta, tools, limits).run();
}

}  // namespace tarn::bots::chatgpt_engine
