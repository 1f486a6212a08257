/*
 * Feeds hand-written stream-json lines to a StreamReader and checks what leaves it: the deltas the
 * sink receives, the reply and outcome the reader holds, and the steps written to the current
 * activity run. Each case builds a fresh reader, because the reply, the latest result and the
 * followed tool uses all live in it from line to line. Event lines are raw strings where the exact
 * escapes matter and go through the JSON writer where the text is merely long. The tests that look
 * at steps need a current-run scope open while lines are read, and read the folder back only after
 * the guard has finished.
 */
#include "bots/engines/claude/claude_stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bots/store/bot_activity.hpp"
#include "core/json.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::claude {
namespace {

namespace json = tarn_core::json;
namespace activity = bot_activity;

// Keeps each delta as its own entry, so a test can tell two pieces from one joined piece. It takes
// no lock: the reader calls it on the test's own thread.
struct Collected final : DeltaSink {
  std::vector<std::string> pieces;
  void delta(std::string_view text) override { pieces.emplace_back(text); }
};

// A turn is ok only when the subtype is "success" and is_error is false; either one alone turns it
// into a failure. A failure without a result text gets a sentence naming its subtype.
TEST(ClaudeStream, TheLastReadableResultDecidesTheOutcome) {
  struct Case {
    std::vector<std::string> lines;
    // Holds no value when none of the lines is a result that reads, as when the subtype is
    // missing.
    std::optional<TurnOutcome> expected;
  };
  const Case cases[] = {
      {{R"({"type":"result","subtype":"success","is_error":false,"result":"Oi"})"}, TurnOutcome{"Oi", true, false}},
      {{R"({"type":"result","subtype":"error_max_turns","is_error":false,"result":"too long"})"},
       TurnOutcome{"too long", false, false}},
      {{R"({"type":"result","subtype":"success","is_error":true,"result":"API down"})"},
       TurnOutcome{"API down", false, false}},
      {{R"({"type":"result","subtype":"error_during_execution","is_error":true})"},
       TurnOutcome{"Claude ended with error_during_execution.", false, false}},
      // A result that does not read is skipped; a later one replaces an earlier one.
      {{R"({"type":"result","subtype":"success","is_error":false,"result":"first"})", R"({"type":"result"})",
        "not json", R"({"type":"result","subtype":"success","is_error":false,"result":"second"})"},
       TurnOutcome{"second", true, false}},
      {{R"({"type":"result","is_error":false,"result":"no subtype"})", R"({"type":"system","subtype":"init"})"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    Collected sink;
    StreamReader reader(sink);
    for (const auto& line : c.lines) reader.line(line);
    // This has to be an ASSERT: the checks below dereference the optional, which is undefined when
    // it is empty.
    ASSERT_EQ(reader.result().has_value(), c.expected.has_value()) << c.lines.front();
    if (!c.expected) continue;
    EXPECT_EQ(reader.result()->text, c.expected->text);
    EXPECT_EQ(reader.result()->ok, c.expected->ok) << c.lines.front();
    // A result event leaves `stopped` false even when it reports an error; the expected values
    // never set it either.
    EXPECT_FALSE(reader.result()->stopped);
  }
}

TEST(ClaudeStream, TextDeltasReachTheSinkInOrderAndOtherDeltasDoNot) {
  Collected sink;
  StreamReader reader(sink);
  reader.line(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Olá, "}}})");
  reader.line(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})");
  // The right delta type with a number for its text: it is dropped, and the next delta still
  // arrives.
  reader.line(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":7}}})");
  reader.line(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"mundo"}}})");
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"Olá, ", "mundo"}));
  EXPECT_EQ(reader.reply(), "Olá, mundo");
}

// The model's text may hold a lone UTF-16 surrogate, which Claude Code writes as its escape.
TEST(ClaudeStream, ALoneSurrogateReadsAsTheReplacementCharacter) {
  const struct {
    std::string_view escaped;
    std::string_view text;
  } cases[] = {
      {R"(a\ud800b)", "a\uFFFDb"},
      {R"(\udc00)", "\uFFFD"},
      {R"(x\uD800\uD800)", "x\uFFFD\uFFFD"},
      {R"(\ud800\u0041)", "\uFFFDA"},
      {R"(\ud83d\ude00 \ud800 and \\ud800)", "\U0001F600 \uFFFD and \\ud800"},
      {R"(cut \ud80)", ""},
  };
  for (const auto& c : cases) {
    Collected sink;
    StreamReader reader(sink);
    const std::string text(c.escaped);
    // Joined by hand rather than with json::write, which would escape the backslashes so that the
    // reader would never meet the surrogate escape.
    reader.line(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")" +
                text + "\"}}}");
    reader.line(R"({"type":"result","subtype":"success","is_error":false,"result":")" + text + "\"}");
    EXPECT_EQ(reader.reply(), c.text) << c.escaped;
    // An empty text marks the malformed row. Even the valid "cut " before the bad escape is not
    // streamed, since a line is parsed whole or skipped.
    if (c.text.empty()) {
      EXPECT_FALSE(reader.result()) << c.escaped;
      continue;
    }
    ASSERT_TRUE(reader.result()) << c.escaped;
    EXPECT_EQ(reader.result()->text, c.text) << c.escaped;
    EXPECT_TRUE(reader.result()->ok) << c.escaped;
  }
}

// The event that opens a tool use in the stream. The id and name are pasted in unescaped, so they
// must hold no quotes or backslashes.
std::string tool_use_start(const std::string& id, const std::string& name) {
  return R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":")" +
         id + R"(","name":")" + name + R"(","input":{}}}})";
}

// `error_member` is raw JSON placed after the id, so it brings its own leading comma, as in
// `,"is_error":true`; an empty string leaves the member out.
std::string tool_result(const std::string& id, const std::string& error_member) {
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id + "\"" +
         error_member + R"(,"content":"x"}]}})";
}

// Steps are numbered from 0 in the order they are first seen: toolu_1 is 0, toolu_2 is 1 and
// toolu_3 is 2. The tool's name gives the kind, and the matching tool_result gives the state.
TEST(ClaudeStream, ToolUsesBecomeStepsOfTheCurrentRunOnceEach) {
  const auto folder = test_support::make_temp_dir("activity");
  activity::ActivityGuard guard(activity::record_activity_run(folder, "bot:b:t", "b", "q-reply", false));
  ASSERT_TRUE(guard.handle());
  {
    // The reader is not told about the run; it finds it through this scope, so the lines must be
    // read inside the block.
    activity::CurrentRunScope scope(guard.handle());
    Collected sink;
    StreamReader reader(sink);
    reader.line(tool_use_start("toolu_1", "Bash"));
    // The assistant message repeats the same tool use: it is not a second step.
    reader.line(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_1","name":"Bash"},)"
                R"({"type":"tool_use","id":"toolu_2","name":"Read"},{"type":"tool_use","id":"toolu_3","name":"Grep"}]}})");
    reader.line(tool_result("toolu_1", ""));  // no is_error: finished
    reader.line(tool_result("toolu_2", R"(,"is_error":true)"));
    reader.line(tool_result("toolu_9", R"(,"is_error":true)"));  // never noted
    reader.line(tool_use_start(std::string(129, 'x'), "Bash"));  // an id too long to follow
  }
  // toolu_3 never got a result, so finishing the run leaves its step "interrupted" even though the
  // run itself ends as Finished.
  guard.finish(ActivityOutcome::Finished);
  auto snapshot = activity::read_activity(folder, std::nullopt, {});
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_EQ(snapshot->runs.size(), 1u);
  EXPECT_EQ(json::to_json(snapshot->runs[0].steps),
            R"([{"id":0,"kind":"command","state":"finished"},{"id":1,"kind":"read","state":"failed"},)"
            R"({"id":2,"kind":"search","state":"interrupted"}])");
}

// With a limit of 128 the loop sends 133 uses: t0 to t127 are followed and t128 to t132 are not,
// so the table is full when the run starts.
TEST(ClaudeStream, FollowsAtMostTheOutstandingLimitOfToolUses) {
  Collected sink;
  StreamReader reader(sink);
  // No current run: nothing is recorded, but the uses are still followed.
  for (std::size_t i = 0; i < kMaxOutstandingToolUses + 5; ++i) reader.line(tool_use_start("t" + std::to_string(i), "Bash"));
  const auto folder = test_support::make_temp_dir("activity");
  activity::ActivityGuard guard(activity::record_activity_run(folder, "bot:b:t", "b", "r", false));
  {
    activity::CurrentRunScope scope(guard.handle());
    reader.line(tool_use_start("late", "Read"));  // the limit is reached: not noted
    // t0 has no step, because no run was current when it came, yet its result still frees its
    // place. "later" takes that place and becomes step 0 of the run.
    reader.line(tool_result("t0", ""));
    reader.line(tool_use_start("later", "Read"));  // room again
  }
  guard.finish(ActivityOutcome::Finished);
  auto snapshot = activity::read_activity(folder, std::nullopt, {});
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(json::to_json(snapshot->runs.at(0).steps), R"([{"id":0,"kind":"read","state":"interrupted"}])");
}

std::string delta_line(std::string_view text) {
  return json::write(json::Object{
      {"type", "stream_event"},
      {"event", json::Object{{"type", "content_block_delta"},
                             {"delta", json::Object{{"type", "text_delta"}, {"text", std::string(text)}}}}}});
}

// `error` changes only is_error and the subtype stays "success", so a failure built here rests on
// that flag alone.
std::string result_line(std::string_view text, bool error) {
  return json::write(json::Object{
      {"type", "result"}, {"subtype", "success"}, {"is_error", error}, {"result", std::string(text)}});
}

TEST(ClaudeStream, AnAnswerPastTheBoundIsCutWithANoteWhereverItCame) {
  // One byte more than half the bound: either piece fits alone, but the two together are 4,194,306
  // bytes, 2 past the limit. The cut therefore falls inside the second piece.
  const std::string half(kMaxAnswerBytes / 2 + 1, 'x');
  const std::string over(kMaxAnswerBytes + 1, 'y');
  const std::string cut_x = std::string(kMaxAnswerBytes, 'x') + std::string(kAnswerCutNote);
  const std::string cut_y = std::string(kMaxAnswerBytes, 'y') + std::string(kAnswerCutNote);
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> lines;  // none: a line too long to read
    std::optional<TurnOutcome> expected;
  };
  const Case cases[] = {
      {"streamed pieces, then the result repeating them", {delta_line(half), delta_line(half), result_line(half + half, false)},
       TurnOutcome{cut_x, true, false}},
      {"streamed pieces, the result too long to read", {delta_line(half), delta_line(half), std::nullopt},
       TurnOutcome{cut_x, true, false}},
      {"a result alone", {result_line(over, false)}, TurnOutcome{cut_y, true, false}},
      {"a failure after a cut answer says what failed", {delta_line(over), result_line("API down", true)},
       TurnOutcome{"API down", false, false}},
      {"a short answer and a line too long to read", {delta_line("Oi"), std::nullopt}, TurnOutcome{"Oi", true, false}},
      {"a line too long to read and nothing streamed", {std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    Collected sink;
    StreamReader reader(sink);
    for (const auto& line : c.lines) {
      if (line) {
        reader.line(*line);
      } else {
        // Stands in for a line that was never delivered whole: the reader learns only that one was
        // there, not what it said.
        reader.overlong_line();
      }
    }
    const auto outcome = reader.outcome();
    ASSERT_EQ(outcome.has_value(), c.expected.has_value()) << c.name;
    if (!outcome) continue;
    // Compared with == inside EXPECT_TRUE, so that a failure prints the size instead of megabytes
    // of text.
    EXPECT_TRUE(outcome->text == c.expected->text) << c.name << ": " << outcome->text.size() << " bytes";
    EXPECT_EQ(outcome->ok, c.expected->ok) << c.name;
    // The streamed reply has to keep the bound by itself, also where the outcome's text comes from
    // the result event.
    EXPECT_LE(reader.reply().size(), kMaxAnswerBytes + kAnswerCutNote.size()) << c.name;
  }
}

}  // namespace
}  // namespace tarn::bots::claude
