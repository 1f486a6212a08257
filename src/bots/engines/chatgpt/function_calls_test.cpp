/*
 * Checks the function call helpers, the filter for replayed output items and the mapping of usage
 * errors to sentences, with tables of cases where a rule has many. Expected sentences are written
 * out in full, so a change of wording in the code has to be made here too. Several rows sit
 * exactly at a limit or one byte past it, which pins the comparisons down. The rows of a table
 * share the same assertion lines, so a trace names the row that failed.
 */
#include "bots/engines/chatgpt/function_calls.hpp"

#include <gtest/gtest.h>

#include "bots/engines/chatgpt/chatgpt_engine_test_support.hpp"
#include "bots/engines/chatgpt/output_filter.hpp"
#include "bots/engines/chatgpt/usage_errors.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;

// The two bot_no_schema entries show that a name is claimed before its schema is looked at: the
// first has none, so the second is dropped too. bot_trigger_event keeps its schema under
// "parameters", which does not count, and the number 7 as a description turns into empty text. Two
// of the nine entries remain.
TEST(ChatGptFunctionCalls, OnlyWellNamedFirstDescriptionsWithASchemaAreOffered) {
  const std::vector<json::Value> descriptions = {
      parsed(R"({"name":"bot_first","inputSchema":{"type":"object"}})"),
      parsed(R"({"name":"bot_first","description":"second","inputSchema":{"type":"object"}})"),
      parsed(R"({"name":"bot_no_schema","description":"d"})"),
      parsed(R"({"name":"bot_no_schema","description":"d","inputSchema":{}})"),
      parsed(R"({"name":"bot-dash","inputSchema":{}})"),
      parsed(R"({"name":"bot.dot","inputSchema":{}})"),
      parsed(R"({"name":"other_tool","inputSchema":{}})"),
      parsed(R"({"name":"bot_trigger_event","parameters":{"type":"object"}})"),
      parsed(R"({"name":"tarn_team","description":7,"inputSchema":{"type":"object"}})"),
  };
  // Comparing the whole array also fixes the order of the tools and the "strict" false member of
  // each.
  EXPECT_EQ(json::Value(tool_definitions(descriptions)),
            parsed(R"([{"type":"function","name":"bot_first","description":"","parameters":{"type":"object"},"strict":false},)"
                   R"({"type":"function","name":"tarn_team","description":"","parameters":{"type":"object"},"strict":false}])"));
}

// Each refused row breaks one rule and is otherwise acceptable, so its sentence can come from that
// check alone. The rows follow the order of the checks; a repeated id and an empty offer need
// other arguments and come after the loop.
TEST(ChatGptFunctionCalls, ACallPassesItsChecksInOrder) {
  const std::vector<json::Value> offered = {parsed(R"({"type":"function","name":"bot_read"})")};
  struct Case {
    std::string item;
    std::string error;  // empty: accepted
  };
  // The frame {"a":""} takes 8 bytes, so the whole text is 32,768 bytes long, exactly the limit.
  // The last row adds a space, which leaves the JSON valid, so its 32,769 bytes are the sole
  // reason to refuse it.
  const std::string big_arguments = "{\"a\":\"" + std::string(32768 - 8, 'x') + "\"}";
  const Case cases[] = {
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":"{}"})", ""},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":"{}","caller":null,"status":null})", ""},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":"{}","caller":{"type":"direct"},"status":"completed"})",
       ""},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":)" + json::write(json::Value(big_arguments)) +
           "}",
       ""},
      {R"({"namespace":"tarn","call_id":"c","arguments":"{}"})", "ChatGPT sent an unnamed function call."},
      {R"({"namespace":"functions","name":"bot_read","call_id":"c","arguments":"{}"})",
       "ChatGPT requested a tool this bot does not have."},
      {R"({"name":"bot_read","call_id":"c","arguments":"{}"})", "ChatGPT requested a tool this bot does not have."},
      {R"({"namespace":"tarn","name":"bot_read","caller":{"type":"mcp"},"call_id":"c","arguments":"{}"})",
       "ChatGPT requested a tool this bot does not have."},
      {R"({"namespace":"tarn","name":"bot_write","call_id":"c","arguments":"{}"})",
       "ChatGPT requested a tool this bot does not have."},
      {R"({"namespace":"tarn","name":"bot_read","status":"in_progress","call_id":"c","arguments":"{}"})",
       "ChatGPT returned an unfinished function call."},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"","arguments":"{}"})",
       "ChatGPT returned a function call without a valid ID."},
      {R"({"namespace":"tarn","name":"bot_read","call_id":")" + std::string(129, 'c') + R"(","arguments":"{}"})",
       "ChatGPT returned a function call without a valid ID."},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":"[]"})",
       "ChatGPT sent invalid function arguments."},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":"\"text\""})",
       "ChatGPT sent invalid function arguments."},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c"})", "ChatGPT sent invalid function arguments."},
      {R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":)" +
           json::write(json::Value(big_arguments + " ")) + "}",
       "ChatGPT sent invalid function arguments."},
  };
  for (const auto& c : cases) {
    // Some items are longer than 32 KB, so the trace shows just the first 160 bytes.
    SCOPED_TRACE(c.item.substr(0, 160));
    // A new set for each row: the accepted rows share the id "c" and would otherwise be refused as
    // repeats.
    std::set<std::string> seen;
    const auto call = validate_function_call(parsed(c.item), offered, seen);
    if (c.error.empty()) {
      ASSERT_TRUE(call) << call.error();
      EXPECT_EQ(call->name, "bot_read");
      EXPECT_EQ(call->call_id, "c");
    } else {
      ASSERT_FALSE(call);
      EXPECT_EQ(call.error(), c.error);
    }
  }
  // The id counts as used before this call arrives, and nothing else about the call is wrong.
  std::set<std::string> seen{"c"};
  const auto again = validate_function_call(parsed(R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":"{}"})"),
                                            offered, seen);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "ChatGPT repeated a function call ID.");
  // With no tools offered, even a well-formed call is refused.
  std::set<std::string> none;
  const auto without_tools = validate_function_call(
      parsed(R"({"namespace":"tarn","name":"bot_read","call_id":"c","arguments":"{}"})"), {}, none);
  ASSERT_FALSE(without_tools);
  EXPECT_EQ(without_tools.error(), "ChatGPT requested a tool this bot does not have.");
}

TEST(ChatGptFunctionCalls, AToolResultIsCutAtACharacterBoundaryWithTheNote) {
  const std::string note = "\n[Tarn truncated this tool result.]";
  // A text of exactly the limit stays as it is, without the note; one byte more brings the cut.
  EXPECT_EQ(bounded_tool_output(std::string(32768, 'a')), std::string(32768, 'a'));
  EXPECT_EQ(bounded_tool_output(std::string(32769, 'a')), std::string(32768, 'a') + note);
  // "é" takes two bytes: one starting at byte 32,767 would be split.
  EXPECT_EQ(bounded_tool_output(std::string(32767, 'a') + "é" + "b"), std::string(32767, 'a') + note);
  // Both members must hold a real boolean: the string "false" reports no failure, and neither does
  // text that does not parse.
  EXPECT_TRUE(tool_result_failed(R"({"ok": false})"));
  EXPECT_TRUE(tool_result_failed(R"({"isError": true, "content": []})"));
  EXPECT_FALSE(tool_result_failed(R"({"ok": "false"})"));
  EXPECT_FALSE(tool_result_failed("not json"));
}

// Type names match with their case, so "Message" is dropped. For reasoning, just the kind of the
// encrypted member matters: an empty string is kept, null is not. "created_by" goes whether it
// holds an object or null.
TEST(ChatGptOutputFilter, KeepsCallsMessagesAndEncryptedReasoningWithoutCreatedBy) {
  struct Case {
    std::string item;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {R"({"type":"function_call","id":"fc","call_id":"c","created_by":{"id":"u"},"arguments":"{}"})",
       R"({"type":"function_call","id":"fc","call_id":"c","arguments":"{}"})"},
      {R"({"type":"message","content":[],"created_by":null})", R"({"type":"message","content":[]})"},
      {R"({"type":"reasoning","encrypted_content":""})", R"({"type":"reasoning","encrypted_content":""})"},
      {R"({"type":"reasoning","summary":[]})", std::nullopt},
      {R"({"type":"reasoning","encrypted_content":null})", std::nullopt},
      {R"({"type":"Message","content":[]})", std::nullopt},
      {R"({"type":null})", std::nullopt},
      {R"({"type":3})", std::nullopt},
      {R"({"content":[]})", std::nullopt},
      {R"({"type":"web_search_call"})", std::nullopt},
      {R"("message")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const auto kept = keep_replayed_output_item(parsed(c.item));
    if (c.kept) {
      ASSERT_TRUE(kept);
      EXPECT_EQ(json::write(*kept), *c.kept) << "the other members keep their order and values";
    } else {
      EXPECT_FALSE(kept);
    }
  }
}

TEST(ChatGptUsageErrors, ACodeDecidesFirstThenTheStatus) {
  struct Case {
    std::optional<std::string_view> code;
    bool from_http;
    long status;
    std::string_view text;
  };
  // A known code wins over the status, and codes match with their case: "Model_Not_Found" with 429
  // gives the sentence for 429. The status is ignored when it did not come from HTTP, so 429
  // without from_http gives the general sentence. The rows for 500, 599 and 600 mark the end of
  // the range that reads as a temporary outage.
  const Case cases[] = {
      {"model_not_found", true, 404,
       "This model is not available on the connected ChatGPT account. Refresh the bot's models."},
      {"subscription_sharing_usage_limit_exceeded", true, 429,
       "ChatGPT plan usage for Tarn is limited. Check Usage in ChatGPT settings."},
      {"subscription_sharing_user_not_eligible", false, 0, "This ChatGPT account or workspace cannot use its plan in Tarn."},
      {"subscription_sharing_usage_unavailable", false, 0, "ChatGPT could not check plan usage. Try again later."},
      {"subscription_sharing_unsupported_capability", true, 400,
       "This ChatGPT plan or model does not support something the bot requested."},
      {"Model_Not_Found", true, 429, "ChatGPT is limiting requests. Try again later."},
      {std::nullopt, false, 0, "ChatGPT could not complete the request."},
      {std::nullopt, false, 429, "ChatGPT could not complete the request."},
      {std::nullopt, true, 401, "The ChatGPT account no longer authorizes Tarn. Sign in again in Settings."},
      {std::nullopt, true, 403, "ChatGPT did not allow this account or request."},
      {std::nullopt, true, 500, "ChatGPT is temporarily unavailable. Try again later."},
      {std::nullopt, true, 599, "ChatGPT is temporarily unavailable. Try again later."},
      {std::nullopt, true, 600, "ChatGPT could not complete the request."},
      {std::nullopt, true, 400, "ChatGPT could not complete the request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code.value_or("none")) + " " + std::to_string(c.status));
    EXPECT_EQ(map_usage_error(c.code, c.from_http, c.status), c.text);
  }
}

TEST(ChatGptUsageErrors, OnlyAPlainRequestIdOfUpTo96BytesIsKept) {
  const auto with_id = [](std::string id) { return http::Head{.status = 429, .headers = {{"X-Request-Id", id}}}; };
  EXPECT_EQ(check_response_status(with_id("req_abc"), "{}"),
            "ChatGPT is limiting requests. Try again later. (HTTP 429, request req_abc)");
  // The prefix "req_" takes 4 bytes, so 92 more letters reach the limit of 96 and 93 go past it.
  EXPECT_EQ(kept_request_id(with_id("req_" + std::string(92, 'a'))), "req_" + std::string(92, 'a'));
  // A bad id is dropped whole, not shortened: one is too long, two lack the "req_" prefix, and two
  // hold a dash or a space after it.
  for (const std::string& bad : {"req_" + std::string(93, 'a'), std::string("req-abc"), std::string("abc_req"),
                                std::string("req_a-b"), std::string("req_a b")}) {
    EXPECT_EQ(kept_request_id(with_id(bad)), std::nullopt) << bad;
  }
  // A 204 gives no sentence. The 404 carries no request id header, so just the status follows its
  // text.
  EXPECT_EQ(check_response_status(http::Head{.status = 204}, ""), std::nullopt);
  EXPECT_EQ(check_response_status(http::Head{.status = 404}, R"({"error":{"code":"model_not_found"}})"),
            "This model is not available on the connected ChatGPT account. Refresh the bot's models. (HTTP 404)");
}

}  // namespace
}  // namespace tarn::bots::chatgpt_engine
