/*
 * Runs ChatGPT turns against a scripted fake and checks both ends: what the caller gets back, and
 * which request bodies the fake received. A test sets the fake's answers with script, runs turn or
 * turn_with, then compares the outcome with the streamed pieces, the recorded tool calls and
 * sent(). Tests act in the middle of a turn through on_call, which runs inside a tool call, or
 * through the shared stop flag. The later tests pin exact error sentences and the size, time and
 * context limits.
 */
#include "bots/engines/chatgpt/chatgpt_engine.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bots/engines/chatgpt/chatgpt_engine_test_support.hpp"
#include "bots/engines/chatgpt/chatgpt_model_catalog.hpp"
#include "bots/engines/chatgpt/chatgpt_turn.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;
using namespace std::chrono_literals;

// Returns the text as a JSON string literal, quotes and escapes included. Call arguments need this
// because they travel as a string that itself holds JSON: {"text":"x"} becomes "{\"text\":\"x\"}".
std::string quoted(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// A missing key or a value that is not an object gives a shared default value, so lookups chain
// without checks. A hit refers into `value`, which must therefore outlive the result; callers keep
// the parsed bodies in a named variable.
const json::Value& at(const json::Value& value, std::string_view key) {
  static const json::Value none;
  const auto* fields = value.as_object();
  const auto* found = fields ? fields->find(key) : nullptr;
  return found ? *found : none;
}

// Names come in the object's iteration order, which lets a test pin the order of a request's
// members as well as their presence.
std::vector<std::string> keys(const json::Value& value) {
  std::vector<std::string> names;
  if (const auto* fields = value.as_object()) {
    for (const auto& [name, _] : *fields) names.push_back(name);
  }
  return names;
}

// A function call item the model asks for, as the fake hands it back.
std::string call_item(std::string_view call_id, std::string_view name = "bot_echo",
                      std::string_view arguments = R"({"text":"x"})") {
  // created_by is there to be dropped: the two-round test expects the call to go back to the
  // service without it.
  return fmt::format(R"({{"type":"function_call","namespace":"tarn","name":{},"call_id":{},"arguments":{},)"
                     R"("status":"completed","created_by":{{"id":"u1"}}}})",
                     quoted(name), quoted(call_id), quoted(arguments));
}

// Puts the items into the output of one response, so several calls arrive in the same round.
// Responses joined with commas by the caller are separate rounds.
std::string calls_answer(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
  return R"({"output":[)" + joined + "]}";
}

// Runs turns against the fake and keeps what they streamed and called.
class ChatGptEngine : public ChatGptFakeSuite {
 protected:
  // Names a model, so no catalogue is read; tests of the model choice reset it. The request shares
  // the fixture's stop flag, and setting that flag stops a turn already under way.
  ChatGptTurnRequest request(std::string text = "Hi") {
    return ChatGptTurnRequest{.instructions = "Be brief.",
                              .text = std::move(text),
                              .image_base64_png = std::nullopt,
                              .model = "gpt-test",
                              .stop = stop};
  }

  ChatGptTurnOutcome turn(const ChatGptTurnRequest& asked, const ChatGptToolSet* tools = nullptr) {
    return run_chatgpt_turn(access, asked, [&](std::string_view piece) { pieces.emplace_back(piece); }, tools);
  }

  // Calls chatgpt_turn directly, because run_chatgpt_turn has no parameter for limits. The model
  // choice and the plan usage check are therefore skipped here.
  ChatGptTurnOutcome turn_with(const TurnLimits& limits) {
    return chatgpt_turn(access, "gpt-test", request(), [&](std::string_view p) { pieces.emplace_back(p); }, nullptr,
                        limits);
  }

  // Defines two tools, of which only bot_echo is expected to be offered: the dash keeps bot-dash
  // out. The executor captures the fixture, so the set must not outlive the test.
  ChatGptToolSet echo_tools() {
    ChatGptToolSet tools;
    tools.definitions = {parsed(R"({"name":"bot_echo","description":"Echo","inputSchema":{"type":"object"}})"),
                         parsed(R"({"name":"bot-dash","description":"Dash","inputSchema":{"type":"object"}})")};
    tools.execute = [this](const std::string& name, const json::Value& arguments) -> ToolCallResult {
      // Recorded before on_call runs, so a tool that fails still counts as called.
      calls.push_back(name + ":" + json::write(arguments));
      if (on_call) return on_call(arguments);
      const auto& text = at(arguments, "text");
      return "echo " + (text.is_string() ? *text.as_string() : std::string());
    };
    return tools;
  }

  FixedAccess access;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Pieces and calls pile up over the turns of a test, so loops that compare them per case clear
  // them first.
  std::vector<std::string> pieces;
  std::vector<std::string> calls;
  // Replaces the echo when set; an empty function leaves the echo in place.
  std::function<ToolCallResult(const json::Value&)> on_call;
};

TEST_F(ChatGptEngine, AReplyStreamsInDeltasFromOneCompactRequest) {
  script(R"({"responses": [{"deltas": ["hel", "lo"]}]})");
  const auto outcome = turn(request());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->text, "hello");
  EXPECT_FALSE(outcome->stopped);
  EXPECT_EQ(pieces, (std::vector<std::string>{"hel", "lo"}));

  // The member order is checked apart from the values. Without a picture the content is a plain
  // string; TheContextLimitLeavesThePictureOut shows the list form.
  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(keys(bodies[0]), (std::vector<std::string>{"model", "instructions", "input", "store", "stream"}))
      << "no tools are offered without a tool set";
  EXPECT_EQ(bodies[0], parsed(R"({"model":"gpt-test","instructions":"Be brief.",)"
                              R"("input":[{"role":"user","content":"Hi"}],"store":false,"stream":true})"));
  // Kept in a variable because `headers` refers into it.
  const auto all = fake_->requests();
  const auto& headers = at(all.back(), "headers");
  EXPECT_EQ(at(headers, "authorization"), json::Value("Bearer test-access-token"));
  EXPECT_EQ(at(headers, "accept"), json::Value("text/event-stream"));
  EXPECT_EQ(at(headers, "content-type"), json::Value("application/json"));
}

// The hidden model is passed over and the spaces around " gpt-first " are trimmed, so both turns
// of the loop ask for gpt-first. The later scripts set only models, and the repeating answer goes
// on serving the turns.
TEST_F(ChatGptEngine, WithoutAModelTheAccountsFirstModelAnswersReadOncePerSession) {
  script(R"({"responses": [{"deltas": ["ok"], "repeat": true}], "models": [
    {"slug": "hidden", "display_name": "Hidden", "visibility": "hide"},
    {"slug": " gpt-first ", "display_name": "First", "visibility": "list"},
    {"slug": "gpt-second", "display_name": "Second", "visibility": "list"}]})");
  auto asked = request();
  asked.model.reset();
  const auto models_of = [](const char* slug) {
    return fmt::format(R"({{"models": [{{"slug": "{}", "display_name": "{}", "visibility": "list"}}]}})", slug, slug);
  };
  for (int i = 0; i < 2; ++i) {
    const auto outcome = turn(asked);
    ASSERT_TRUE(outcome) << outcome.error();
  }
  EXPECT_EQ(sent("/v1/models").size(), 1u) << "the second turn uses the catalogue the first read";
  // The picker's Refresh models reads it anew, and the turns go on with what it read.
  script(models_of("gpt-new"));
  // The refresh has to replace the kept list as well as return the new one, or the next turn would
  // still ask for gpt-first.
  EXPECT_EQ(chatgpt_model_catalog(access).models.at(0).id, "gpt-new");
  ASSERT_TRUE(turn(asked));
  // Another sign-in reads its own.
  script(models_of("gpt-other"));
  // A changed session makes the kept list unusable, so this turn reads the catalogue itself.
  access.session = 1;
  ASSERT_TRUE(turn(asked));
  std::vector<json::Value> models;
  for (const auto& body : sent()) models.push_back(at(body, "model"));
  EXPECT_EQ(models, (std::vector<json::Value>{json::Value("gpt-first"), json::Value("gpt-first"), json::Value("gpt-new"),
                                     json::Value("gpt-other")}));
  // The three reads are the first turn's, the refresh and the one for the other session; the
  // second and third turns add none.
  EXPECT_EQ(sent("/v1/models").size(), 3u);
}

TEST_F(ChatGptEngine, TheEntryEndsEarlyOnTheAccountAndTheCatalogue) {
  struct Case {
    const char* name;
    std::optional<ChatGptAccessFailure> failure;
    bool plan_on;
    std::string models;  // the fake's "models" setting; the request names no model
    std::string error;
  };
  // The plan check comes after the model lookup, so the last case needs a catalogue that yields a
  // model. With an empty one it would end on the sentence of the case before it.
  const Case cases[] = {
      {"signed out", ChatGptAccessFailure{ModelCatalogState::SignedOut, "Sign in to ChatGPT in Settings."}, true,
       "null", "Sign in to ChatGPT in Settings."},
      {"empty catalogue", std::nullopt, true, "[]", "ChatGPT did not return any models for this account."},
      {"plan usage turned off meanwhile", std::nullopt, false, "null", "ChatGPT plan usage was turned off."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(R"({"responses": [{"deltas": ["never"]}], "models": )" + c.models + "}");
    access.failure = c.failure;
    access.plan_on = c.plan_on;
    auto asked = request();
    asked.model.reset();
    const auto outcome = turn(asked);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_TRUE(sent().empty()) << "no request is made";
  stop->store(true);
  access.failure.reset();
  access.plan_on = true;
  // Reset because the cases above raised the count. The stop flag is read before the access token
  // is requested, so the count has to stay 0.
  access.asked = 0;
  const auto stopped = turn(request());
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(access.asked, 0) << "a stopped turn asks nothing";
}

TEST_F(ChatGptEngine, TwoToolRoundsCallTheToolAndTheAnswerUsesItsResult) {
  // Only reasoning with encrypted_content can go back to the service. rs1 has it and is repeated
  // without created_by; rs2 lacks it and is left out.
  const auto reasoning = R"({"type":"reasoning","id":"rs1","encrypted_content":"enc","created_by":"x"})";
  // Three responses are scripted: a call with "one", a call with "two", then a reply that repeats
  // the last tool output. The final text "echo two" thus shows that the second result reached the
  // model.
  script(R"({"responses": [)" + calls_answer({reasoning, call_item("c1", "bot_echo", R"({"text":"one"})")}) + "," +
         calls_answer({R"({"type":"reasoning","id":"rs2"})", call_item("c2", "bot_echo", R"({"text":"two"})")}) +
         R"(, {"say_last_output": true}]})");
  const auto tools = echo_tools();
  const auto outcome = turn(request(), &tools);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->text, "echo two");
  EXPECT_EQ(calls, (std::vector<std::string>{R"(bot_echo:{"text":"one"})", R"(bot_echo:{"text":"two"})"}));

  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(keys(bodies[0]), (std::vector<std::string>{"model", "instructions", "input", "store", "stream", "tools",
                                                       "parallel_tool_calls"}));
  EXPECT_EQ(at(bodies[0], "tools"),
            parsed(R"([{"type":"namespace","name":"tarn",)"
                   R"("description":"Tarn bot tools. The app enforces the bot's existing permissions.",)"
                   R"("tools":[{"type":"function","name":"bot_echo","description":"Echo",)"
                   R"("parameters":{"type":"object"},"strict":false}]}])"))
      << "a name with a dash is not offered";
  EXPECT_EQ(at(bodies[0], "parallel_tool_calls"), json::Value(false));
  // The second request carries the conversation so far, in order: the user's text, the reasoning,
  // the call and its output. The call and its output share c1, which is how the model matches
  // them.
  EXPECT_EQ(at(bodies[1], "input"),
            parsed(R"([{"role":"user","content":"Hi"},)"
                   R"({"type":"reasoning","id":"rs1","encrypted_content":"enc"},)"
                   R"({"type":"function_call","namespace":"tarn","name":"bot_echo","call_id":"c1",)"
                   R"("arguments":"{\"text\":\"one\"}","status":"completed"},)"
                   R"({"type":"function_call_output","call_id":"c1","output":"echo one"}])"));
  // Six items are the user's text, rs1, c1 with its output, and c2 with its output. Had rs2 been
  // repeated there would be seven, and index 5 would hold the call and not its output.
  const auto& last = *at(bodies[2], "input").as_array();
  ASSERT_EQ(last.size(), 6u) << "the reasoning item without encrypted content is not repeated";
  EXPECT_EQ(last[5], parsed(R"({"type":"function_call_output","call_id":"c2","output":"echo two"})"));
}

// A turn may run 8 rounds and 16 calls. Nine rounds of one call stop after 8 although only 9 calls
// were asked for; 8 rounds of 2 make exactly 16 and pass. For 10 and then 7 the sum is 17, so the
// second batch is refused whole and 10 calls ran, not 16.
TEST_F(ChatGptEngine, ToolCallLimitsCountRoundsAndCallsOfTheWholeTurn) {
  struct Case {
    const char* name;
    std::vector<int> calls_per_response;  // then, when `answer`, a response without calls
    bool answer;
    std::size_t ran;
    bool fails;
  };
  const Case cases[] = {
      {"a ninth response that still calls a tool", {1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 8, true},
      {"eight rounds of two calls, then the answer", {2, 2, 2, 2, 2, 2, 2, 2}, true, 16, false},
      {"ten calls, then seven", {10, 7}, false, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answers;
    // Numbered across the whole turn, because a repeated call ID would end it with a different
    // error.
    int id = 0;
    for (const int count : c.calls_per_response) {
      std::vector<std::string> items;
      for (int i = 0; i < count; ++i) items.push_back(call_item("call_" + std::to_string(++id)));
      answers += (answers.empty() ? "" : ",") + calls_answer(items);
    }
    if (c.answer) answers += R"(,{"deltas": ["fine"]})";
    script(R"({"responses": [)" + answers + "]}");
    calls.clear();
    const auto tools = echo_tools();
    const auto outcome = turn(request(), &tools);
    EXPECT_EQ(calls.size(), c.ran);
    if (c.fails) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), "The ChatGPT turn reached its local tool-call limit.");
    } else {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->text, "fine");
    }
  }
}

TEST_F(ChatGptEngine, ToolResultsGoBackBoundedAndToolFailuresAsJson) {
  script(R"({"responses": [)" +
         calls_answer({call_item("c1", "bot_echo", R"({"n":32768})"), call_item("c2", "bot_echo", R"({"n":32769})"),
                       call_item("c3", "bot_echo", R"({"fail":"no access"})")}) +
         R"(, {"deltas": ["done"]}]})");
  // Returns a failure with the given text, or a result of exactly n letters, so the script's
  // arguments choose the sizes around the limit.
  on_call = [](const json::Value& arguments) -> ToolCallResult {
    if (const auto& why = at(arguments, "fail"); why.is_string()) return std::unexpected(*why.as_string());
    return std::string(*at(arguments, "n").as_u64(), 'a');
  };
  const auto tools = echo_tools();
  const auto outcome = turn(request(), &tools);
  ASSERT_TRUE(outcome) << outcome.error();
  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 2u);
  const auto& input = *at(bodies[1], "input").as_array();
  // Seven items are the user's text, the three calls and then their three outputs, so the outputs
  // start at index 4.
  ASSERT_EQ(input.size(), 7u);
  // 32768 bytes pass untouched. One more is cut back to 32768 and the notice is added after the
  // cut, so the text sent is longer than the limit itself.
  EXPECT_EQ(at(input[4], "output"), json::Value(std::string(32768, 'a')));
  EXPECT_EQ(at(input[5], "output"), json::Value(std::string(32768, 'a') + "\n[Tarn truncated this tool result.]"));
  EXPECT_EQ(at(input[6], "output"), json::Value(R"({"ok":false,"error":"no access"})"));
}

// The second case starts with a valid call to bot_echo, yet nothing runs: the whole response is
// checked before its first call is executed. Its bad call names a tool that is in the set but was
// not offered.
TEST_F(ChatGptEngine, ABadCallEndsTheTurnBeforeAnyToolRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    bool with_tools;
    std::string error;
  };
  const Case cases[] = {
      {"a repeated call id", {call_item("same"), call_item("same")}, true, "ChatGPT repeated a function call ID."},
      {"a tool that was not offered", {call_item("c1"), call_item("c2", "bot-dash")}, true,
       "ChatGPT requested a tool this bot does not have."},
      {"no tool set", {call_item("c1")}, false, "ChatGPT requested a tool this bot does not have."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(R"({"responses": [)" + calls_answer(c.items) + "]}");
    calls.clear();
    const auto tools = echo_tools();
    const auto outcome = turn(request(), c.with_tools ? &tools : nullptr);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(ChatGptEngine, AStopWhileAToolRunsEndsTheTurnBeforeTheNextWithTheTextSoFar) {
  script(R"({"responses": [{"deltas": ["partial "], "output": [)"
         R"({"type":"message","content":[{"type":"output_text","text":"partial "}]},)" +
         call_item("c1") + "," + call_item("c2") + "]}]}");
  // The first call sets the flag and still returns a result. The second call of the same response
  // must not run, and no further request may carry the result, hence one call and one request
  // below.
  on_call = [this](const json::Value&) -> ToolCallResult {
    stop->store(true);
    return "ran";
  };
  const auto tools = echo_tools();
  const auto outcome = turn(request(), &tools);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->text, "partial ");
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(sent().size(), 1u);
}

// The fake sends one delta and then holds the stream open, so no further data arrives to wake the
// reader. The turn has to notice the flag while it waits.
TEST_F(ChatGptEngine, AStopWhileTheStreamIsSilentEndsTheTurnAtOnce) {
  script(R"({"responses": [{"events": [{"type":"response.output_text.delta","delta":"so far"}], "stall": true}]})");
  std::thread stopper([this] {
    // A failed wait is only noted, and the flag is set regardless, so the turn is still told to
    // end.
    if (!test_support::wait_for([this] { return !pieces.empty(); })) ADD_FAILURE() << "no delta came";
    stop->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = turn(request());
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would terminate the process.
  stopper.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->text, "so far");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the silent stream is cut, not waited out";
}

TEST_F(ChatGptEngine, TheCompletedTextSettlesTheStreamedReply) {
  struct Case {
    const char* name;
    std::string answer;
    std::string reply;
    std::vector<std::string> pieces;
  };
  // Builds the output list of a completed response with a single message, the final text that is
  // compared with the streamed one.
  const auto message = [](std::string_view text) {
    return fmt::format(R"([{{"type":"message","content":[{{"type":"output_text","text":{}}}]}}])", quoted(text));
  };
  // When the final text begins with what was streamed, only the rest is sent on: "hel" against
  // "hello" adds "lo". Pieces already sent cannot be taken back, so "xyz" replaces "abc" in the
  // reply while the caller has seen only "abc". A text that comes without deltas arrives as one
  // piece.
  const Case cases[] = {
      {"a longer final text adds its end", R"({"deltas": ["hel"], "output": )" + message("hello") + "}", "hello",
       {"hel", "lo"}},
      {"a different final text replaces it silently", R"({"deltas": ["abc"], "output": )" + message("xyz") + "}",
       "xyz", {"abc"}},
      {"an empty final text keeps it", R"({"deltas": ["abc"], "output": []})", "abc", {"abc"}},
      {"a refusal counts as text",
       R"({"deltas": [], "output": [{"type":"message","content":[{"type":"refusal","refusal":"No."}]}]})", "No.",
       {"No."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(R"({"responses": [)" + c.answer + "]}");
    pieces.clear();
    const auto outcome = turn(request());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, c.reply);
    EXPECT_EQ(pieces, c.pieces);
  }
  // A reply of nothing but white space counts as none and fails, even though deltas arrived.
  script(R"({"responses": [{"deltas": [" \n "], "output": []}]})");
  const auto blank = turn(request());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "ChatGPT did not return a reply.");
}

TEST_F(ChatGptEngine, ErrorAnswersGiveTheirSentenceWithStatusAndRequestId) {
  struct Case {
    std::string answer;
    std::string error;
  };
  // An error code in the body outranks the status: the same 429 gives the plan usage sentence once
  // the code is present. The request ID is shown only in an accepted form, so "req-abc" and the
  // 97-character ID are left out. Errors inside the stream carry neither a status nor an ID.
  const Case cases[] = {
      {R"({"status": 429, "request_id": "req_abc", "body": "slow down"})",
       "ChatGPT is limiting requests. Try again later. (HTTP 429, request req_abc)"},
      {R"({"status": 404, "request_id": "req-abc", "body": {"error": {"code": "model_not_found"}}})",
       "This model is not available on the connected ChatGPT account. Refresh the bot's models. (HTTP 404)"},
      {R"({"status": 429, "request_id": "req_x", "body": {"error": {"code": "subscription_sharing_usage_limit_exceeded"}}})",
       "ChatGPT plan usage for Tarn is limited. Check Usage in ChatGPT settings. (HTTP 429, request req_x)"},
      {R"({"status": 503, "request_id": "req_)" + std::string(93, 'a') + R"("})",
       "ChatGPT is temporarily unavailable. Try again later. (HTTP 503)"},
      {R"({"events": [{"type": "error", "code": "subscription_sharing_usage_limit_exceeded"}]})",
       "ChatGPT plan usage for Tarn is limited. Check Usage in ChatGPT settings."},
      {R"({"events": [{"type": "response.failed", "response": {"error": {"code": "server_error"}}}]})",
       "ChatGPT could not complete the request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    script(R"({"responses": [)" + c.answer + "]}");
    const auto outcome = turn(request());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
  }
  script(R"({"responses": [{"deltas": ["never"]}]})");
  // The fake now answers 401 and picks the request ID itself, so only the start of the sentence is
  // compared. The token must not show up in text meant for display.
  access.token = "not-the-token";
  const auto refused = turn(request());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "The ChatGPT account no longer authorizes Tarn. Sign in again in Settings. (HTTP 401, request req_"))
      << refused.error();
  EXPECT_EQ(refused.error().find("not-the-token"), std::string::npos);
}

TEST_F(ChatGptEngine, TheStreamIsReadByItsLinesAndEvents) {
  const std::string completed =
      R"({"type":"response.completed","response":{"output":[]}})";  // no status: accepted
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> reply;  // else the error
    std::string error;
  };
  // In the scripts a string is one raw line and an object a whole event. The first case splits one
  // JSON object over two data lines, which parse only once joined at the blank line; its "a" and
  // the refusal's "b" make "ab". Only response.completed ends a turn well, so [DONE] and the end
  // of the body give the same error. An empty output list is accepted, a missing one is not.
  const Case cases[] = {
      {"multi-line data, comments, names, ids and unknown types",
       R"({"events": [": keep-alive", "event: response.output_text.delta", "id: 1",)"
       R"( "data: {\"type\":", "data: \"response.output_text.delta\",\"delta\":\"a\"}", "",)"
       R"( {"type": "response.output_item.added"}, {"type": "response.refusal.delta", "delta": "b"}, )" +
           completed + "]}",
       "ab", ""},
      {"lines that end in CR LF", R"({"crlf": true, "deltas": ["x", "y"]})", "xy", ""},
      {"[DONE] before the completed response",
       R"({"events": [{"type":"response.output_text.delta","delta":"a"}, "data: [DONE]", ""]})", std::nullopt,
       "The ChatGPT response ended before it completed."},
      {"the end of the body", R"({"events": [{"type":"response.output_text.delta","delta":"a"}]})", std::nullopt,
       "The ChatGPT response ended before it completed."},
      {"an unreadable event", R"({"events": ["data: {nope", ""]})", std::nullopt,
       "ChatGPT returned an unreadable stream event."},
      {"a delta without text", R"({"events": [{"type":"response.output_text.delta","delta":3}]})", std::nullopt,
       "ChatGPT returned a stream event without text."},
      {"an unfinished response", R"({"events": [{"type":"response.completed","response":{"status":"incomplete","output":[]}}]})",
       std::nullopt, "ChatGPT did not complete the response."},
      {"no output", R"({"events": [{"type":"response.completed","response":{"status":"completed"}}]})", std::nullopt,
       "ChatGPT completed the response without output."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(R"({"responses": [)" + c.answer + "]}");
    const auto outcome = turn(request());
    if (c.reply) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->text, *c.reply);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

TEST_F(ChatGptEngine, StreamSizeLimitsEndTheTurn) {
  // 1048576 letters, half of the 2 MiB limits. Two such data lines each stay under the line limit,
  // but their joined data reaches the event limit.
  const std::string mib(1048576, 'x');
  const std::string completed = R"({"type":"response.completed","response":{"status":"completed","output":[]}})";
  const std::string delta = R"({"type":"response.output_text.delta","delta":"ok"})";
  struct Case {
    const char* name;
    std::string events;
    std::optional<std::string> error;
  };
  // The values sit at the edges: 2097152 bytes with the line end pass and 2097153 fail. 8 MiB is
  // 8388608, so 8388000 bytes of comments leave 608 for the delta and the completed event, while
  // 8388609 is already one over.
  const Case cases[] = {
      {"a line of 2 MiB with its end", R"({"line_bytes": 2097152}, )" + delta + "," + completed, std::nullopt},
      {"a line over 2 MiB", R"({"line_bytes": 2097153}, )" + completed,
       "The ChatGPT response stream exceeded the local size limit."},
      {"a stream of 8 MiB", R"({"comment_bytes": 8388000}, )" + delta + "," + completed, std::nullopt},
      {"a stream over 8 MiB", R"({"comment_bytes": 8388609}, )" + completed,
       "The ChatGPT response stream exceeded the local size limit."},
      {"an event's data reaching 2 MiB", R"("data: )" + mib + R"(", "data: )" + mib + R"(", "")",
       "A ChatGPT stream event exceeded the local size limit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(R"({"responses": [{"events": [)" + c.events + "]}]}");
    const auto outcome = turn(request());
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->text, "ok");
    }
  }
}

// The Part's 35 s head and 180 s turn are too long for a test: the same
// paths run here with shorter limits.
TEST_F(ChatGptEngine, ASlowHeadOrASilentStreamRunsOutOfTime) {
  struct Case {
    const char* name;
    std::string answer;
    TurnLimits limits;
  };
  // Each case shortens one limit and leaves the other at its default, so it is clear which one
  // ended the turn. Both end in the same sentence.
  TurnLimits short_head;
  short_head.stream.head = 300ms;
  TurnLimits short_turn;
  short_turn.turn = 600ms;
  const Case cases[] = {
      {"the head comes after its limit", R"({"head_delay": 5, "deltas": ["late"]})", short_head},
      {"the stream goes silent", R"({"events": [{"type":"response.output_text.delta","delta":"a"}], "stall": true})",
       short_turn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(R"({"responses": [)" + c.answer + "]}");
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = turn_with(c.limits);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "ChatGPT did not answer in time.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "well before the fake would answer";
  }
}

TEST_F(ChatGptEngine, TheContextLimitLeavesThePictureOut) {
  // The second answer is there to be left unused: if the overlong turn were sent, it would succeed
  // with "never".
  script(R"({"responses": [{"deltas": ["seen"]}, {"deltas": ["never"]}]})");
  auto with_picture = request("What is this?");
  // The picture is five times as long as the text that fails below, and still passes, so its size
  // does not count towards the context limit.
  with_picture.image_base64_png = std::string(5 * 1024 * 1024, 'A');
  const auto outcome = turn(with_picture);
  ASSERT_TRUE(outcome) << outcome.error();
  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 1u);
  // With a picture the content becomes a list, and the picture follows the text as a data URL.
  EXPECT_EQ(at(at(bodies[0], "input").as_array()->front(), "content").as_array()->at(1),
            parsed(R"({"type":"input_image","image_url":"data:image/png;base64,)" + std::string(5 * 1024 * 1024, 'A') +
                   R"(","detail":"auto"})"));

  // 1048576 letters of text, together with the instructions, go over the limit. The check comes
  // before sending, so the count of requests stays at 1.
  const auto too_long = turn(request(std::string(1048576, 'x')));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "The ChatGPT turn exceeded the local context limit.");
  EXPECT_EQ(sent().size(), 1u) << "nothing more was sent";
}

}  // namespace
}  // namespace tarn::bots::chatgpt_engine
