// The stored and sent JSON forms of the conversation records: what reads,
// what it is written back as, and the exact failure texts.
#include "bots/model/access_records.hpp"
#include "bots/model/chat_message.hpp"
#include "bots/model/home_records.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/model/turn_records.hpp"

#include <gtest/gtest.h>

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

// Reads `text` as T and writes it back compact, or gives the failure text.
template <typename T>
std::string round_trip(std::string_view text) {
  auto read = json::from_json<T>(text);
  // Success and failure share one string, so a single table can hold both, and an unexpected read
  // failure shows its text in the mismatch.
  return read ? json::to_json(*read) : "error: " + read.error().message;
}

// Both members only view their text, so a string put together in a test must be a named local that
// outlives its table, as `queued` and `stateless` are further down.
struct Case {
  std::string_view in;
  std::string_view out;
};

// `speaker` is written even when null, while `stopped`, `request` and `image` appear only when
// they hold something: a false `stopped` and a null `request` both vanish. A null `stopped` is
// refused, because a missing flag has a default but null is not a boolean.
TEST(BotRecords, ChatMessageReadsAndWritesItsStoredForm) {
  // The array form may stop after `at`, the last required member, so four elements read and three
  // don't, though the message counts all 8. 4294967296 is one past the largest u32. For a bad
  // value the column is where that value ends: the text up to `"at":` takes 43 characters, so `-1`
  // fails at column 45 and `1.5` at 46.
  const Case cases[] = {
      {R"({"id":"m","author":"user","text":"hi","at":5})",
       R"({"id":"m","author":"user","text":"hi","at":5,"speaker":null})"},
      {R"({"stopped":true,"speaker":"b","id":"m","author":"bot","text":"","at":1,"extra":[1]})",
       R"({"id":"m","author":"bot","text":"","at":1,"speaker":"b","stopped":true})"},
      {R"({"id":"m","author":"error","text":"x","at":1,"stopped":false,"request":null,"image":null})",
       R"({"id":"m","author":"error","text":"x","at":1,"speaker":null})"},
      {R"({"id":"m","author":"bot","text":"x","at":1,"request":{"kind":"commands","afterReply":"r"}})",
       R"({"id":"m","author":"bot","text":"x","at":1,"speaker":null,"request":{"kind":"commands","items":[],"repoId":null,"state":"pending","afterReply":"r"}})"},
      {R"(["m","user","hi",5])", R"({"id":"m","author":"user","text":"hi","at":5,"speaker":null})"},
      {R"(["m","user","hi"])", "error: invalid length 3, expected struct ChatMessage with 8 elements at line 1 column 17"},
      {R"({"id":"m","author":"user","text":"hi","at":5,"stopped":null})",
       "error: invalid type: null, expected a boolean at line 1 column 59"},
      {R"({"id":"m","author":"User","text":"hi","at":5})",
       "error: unknown variant `User`, expected one of `user`, `bot`, `error` at line 1 column 25"},
      {R"({"id":"m","author":"user","text":"hi","at":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 53"},
      {R"({"id":"m","author":"user","text":"hi","at":-1})",
       "error: invalid value: integer `-1`, expected u32 at line 1 column 45"},
      {R"({"id":"m","author":"user","text":"hi","at":1.5})",
       "error: invalid type: floating point `1.5`, expected u32 at line 1 column 46"},
      {R"({"id":"m","author":"user","at":1})", "error: missing field `text` at line 1 column 33"},
  };
  // The input is printed with a mismatch because all cases fail on this same line.
  for (const Case& c : cases) EXPECT_EQ(round_trip<ChatMessage>(c.in), c.out) << c.in;
}

TEST(BotRecords, AccessRequestReadsItsChangeAndReviewAsTheirRecords) {
  // This text is used both as input and as expected output, so it must already be compact and in
  // the order the records write.
  const std::string review =
      R"({"repository":"octo/tarn","generation":"g1","review":{"number":12,"revision":{"headSha":"h","baseSha":"b"},)"
      R"("draft":{"body":"Fine.","comments":[]}}})";
  // What is required depends on `operation`: `addSkill` without `name` and `digest` gets empty
  // strings, but `addMcpUrl` without `url` is refused. The unknown operation is reported at column
  // 78, the end of the inner object, and not where the bad name ends, as it is for a message's
  // `author`.
  const Case cases[] = {
      {R"({"kind":"configuration","configuration":{"operation":"addSkill","path":"/s"}})",
       R"({"kind":"configuration","items":[],"repoId":null,"state":"pending","configuration":{"operation":"addSkill","path":"/s","name":"","digest":""}})"},
      {R"({"kind":"configuration","configuration":{"operation":"dropTables","path":"/s"}})",
       "error: unknown variant `dropTables`, expected one of `updateInstructions`, `addSkill`, `addMcpUrl`, "
       "`addMcpCommand`, `createBot` at line 1 column 78"},
      {R"({"kind":"configuration","configuration":{"operation":"addMcpUrl","name":"docs"}})",
       "error: missing field `url` at line 1 column 79"},
      {R"({"kind":"githubReview","githubReview":"octo/tarn"})",
       "error: invalid type: string \"octo/tarn\", expected struct PreparedGitHubReview at line 1 column 49"},
      {R"({"kind":"githubReview","githubReview":{"repository":"octo/tarn"}})",
       "error: missing field `generation` at line 1 column 64"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip<AccessRequest>(c.in), c.out) << c.in;
  const std::string with_review = R"({"kind":"githubReview","githubReview":)" + review + "}";
  EXPECT_EQ(round_trip<AccessRequest>(with_review),
            R"({"kind":"githubReview","items":[],"repoId":null,"state":"pending","githubReview":)" + review + "}");
  // The message that carries a request that does not read does not read either.
  EXPECT_EQ(round_trip<ChatMessage>(
                R"({"id":"m","author":"bot","text":"x","at":1,"request":{"kind":"configuration",)"
                R"("configuration":{"operation":"dropTables"}}})"),
            "error: unknown variant `dropTables`, expected one of `updateInstructions`, `addSkill`, `addMcpUrl`, "
            "`addMcpCommand`, `createBot` at line 1 column 119");
}

TEST(BotRecords, PageAndPreviewWriteEveryMember) {
  // A page keeps both cursors in its output, so the unset `older_cursor` must show as null beside
  // the set one.
  ConversationPage page;
  page.newer_cursor = "m2";
  EXPECT_EQ(json::to_json(page), R"({"messages":[],"olderCursor":null,"newerCursor":"m2","pendingRequests":[]})");
  // The record is filled by position, so reordering its members would change what this line means;
  // the differing strings make a swap visible.
  EXPECT_EQ(json::to_json(BotMessagePreview{"b", "t", Author::Bot, "hi", 7}),
            R"({"bot":"b","thread":"t","author":"bot","text":"hi","at":7})");
}

TEST(BotRecords, ThreadMetaIsAllDefaultedAndPretty) {
  // Since no member is required, an empty array reads as well as an empty object. The defaults
  // cover only missing members: a negative or fractional `createdAt` still fails.
  const Case cases[] = {
      {"{}", R"({"title":"","createdAt":0})"},
      {R"({"title":"Plans"})", R"({"title":"Plans","createdAt":0})"},
      {"[]", R"({"title":"","createdAt":0})"},
      {R"({"createdAt":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {R"({"createdAt":2.5})", "error: invalid type: floating point `2.5`, expected u32 at line 1 column 16"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip<Meta>(c.in), c.out) << c.in;
  // The pretty form indents by two spaces, puts a space after each colon and ends without a
  // newline.
  EXPECT_EQ(json::to_json_pretty(Meta{"Plans", 9}), "{\n  \"title\": \"Plans\",\n  \"createdAt\": 9\n}");
  // The two times differ so that exchanging `createdAt` and `updatedAt` would fail.
  EXPECT_EQ(json::to_json(ThreadSummary{"t", "", 1, 2}), R"({"id":"t","title":"","createdAt":1,"updatedAt":2})");
}

TEST(BotRecords, TurnAndActivityRecordsKeepTheirForms) {
  // The outer object is left open on purpose; each string below adds its own ending.
  const std::string turn = R"({"question":{"id":"q","author":"user","text":"hi","at":1})";
  const std::string queued = turn + R"(,"state":"queued","x":1})";
  const std::string stateless = turn + "}";
  const std::string capital = turn + R"(,"state":"Queued"})";
  // The question is written back by the chat message's own rules, which is where the null
  // `speaker` comes from. The open text is 57 characters long, so the missing `state` is reported
  // at column 58, the closing brace.
  const Case turn_cases[] = {
      {queued, R"({"question":{"id":"q","author":"user","text":"hi","at":1,"speaker":null},"state":"queued"})"},
      {stateless, "error: missing field `state` at line 1 column 58"},
      {capital, "error: unknown variant `Queued`, expected one of `queued`, `running`, `interrupted` at line 1 column 74"},
  };
  for (const Case& c : turn_cases) EXPECT_EQ(round_trip<TurnRecord>(c.in), c.out) << c.in;

  // `startedAtMs` is a floating-point number, so the whole number 1700000000000 comes back with
  // `.0`, and 1.5 is accepted where a message's `at` would refuse it. An object may leave out
  // `finishedAtMs`, but an array needs null in its place. Seven elements are too few because the
  // last member, `omitted`, is required; 65536 is one past its u16 range.
  const Case run_cases[] = {
      {R"({"id":"r","replyId":"p","author":"b","startedAtMs":1700000000000,"state":"running","steps":[{"id":0,"kind":"tool","state":"failed"}],"omitted":0})",
       R"({"id":"r","replyId":"p","author":"b","startedAtMs":1700000000000.0,"finishedAtMs":null,"state":"running","steps":[{"id":0,"kind":"tool","state":"failed"}],"omitted":0})"},
      {R"(["r","p","b",1.5,null,"finished",[],0])",
       R"({"id":"r","replyId":"p","author":"b","startedAtMs":1.5,"finishedAtMs":null,"state":"finished","steps":[],"omitted":0})"},
      {R"(["r","p","b",1.5,null,"finished",[]])",
       "error: invalid length 7, expected struct ActivityRun with 8 elements at line 1 column 36"},
      {R"({"id":"r","replyId":"p","author":"b","startedAtMs":1,"state":"running","steps":[],"omitted":65536})",
       "error: invalid value: integer `65536`, expected u16 at line 1 column 97"},
      {R"({"id":"r","replyId":"p","author":"b","startedAtMs":1,"state":"running","steps":[{"id":0,"kind":"browse","state":"running"}],"omitted":0})",
       "error: unknown variant `browse`, expected one of `read`, `search`, `edit`, `command`, `worker`, `review`, `tool` at line 1 column 103"},
  };
  for (const Case& c : run_cases) EXPECT_EQ(round_trip<ActivityRun>(c.in), c.out) << c.in;
}

TEST(BotRecords, HomeRecordsWriteEveryMember) {
  // Empty lists are written as `[]`, not left out.
  EXPECT_EQ(json::to_json(BotHomeIndex{}), R"({"topics":[],"reports":[]})");
  // The first braced list holds the topics and the second the reports; `{1, 2}` is the version
  // list of the one report.
  EXPECT_EQ(json::to_json(BotHomeIndex{{{"plans", "Plans"}}, {{"weekly", {1, 2}}}}),
            R"({"topics":[{"name":"plans","title":"Plans"}],"reports":[{"name":"weekly","versions":[1,2]}]})");
  // The sent names come from the table in the enum's mapping, so renaming an enumerator there
  // leaves the text unchanged. A default failure is `Other`, so the kind is given explicitly.
  EXPECT_EQ(json::to_json(BotHomeFailure{BotHomeFailureKind::TooLarge}), R"({"kind":"tooLarge"})");
  EXPECT_EQ(json::to_json(BotHomeFailure{BotHomeFailureKind::UnknownBot}), R"({"kind":"unknownBot"})");
}

}  // namespace
}  // namespace tarn::bots
