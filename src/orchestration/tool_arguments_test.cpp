/*
 * Pins the exact sentences and limits of the argument readers, since the agent sees those
 * sentences word for word. Each test parses small JSON texts through one helper and compares
 * refusals through another, so a case reads as input and expected sentence. The cases sit on the
 * edges: null against absent, wrong kinds, values just over a limit, and which of several errors
 * is reported first.
 */
#include "orchestration/tool_arguments.hpp"

#include <gtest/gtest.h>

namespace tarn::orchestration::tools {
namespace {

// A text that does not parse marks the test as failed but does not stop it; a default value is
// returned, so later checks in the same test may fail as a consequence.
json::Value args(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::Value();
}

// Gives a placeholder for a successful read, because error() may not be called on one. A reader
// that wrongly accepts its input then shows up as "(accepted)" in the comparison.
template <typename T>
std::string failure(const Read<T>& read) {
  return read ? std::string("(accepted)") : read.error();
}

// An array is treated as having no arguments, and a number under the key gives the same sentence
// as a missing key. Empty text is a valid value.
TEST(ToolArguments, TextReadersNameTheKeyAndSeeNoArgumentsInANonObject) {
  EXPECT_EQ(failure(text_argument(args("[1]"), "memberId")), "the tool needs a text argument named memberId");
  EXPECT_EQ(failure(text_argument(args(R"({"memberId":5})"), "memberId")), "the tool needs a text argument named memberId");
  EXPECT_EQ(*text_argument(args(R"({"memberId":""})"), "memberId"), "");
  EXPECT_EQ(failure(optional_text_argument(args(R"({"parentId":5})"), "parentId")), "parentId must be text");
  // The arrow goes through the outer result, so this checks the inner optional: a null is a
  // successful read of nothing.
  EXPECT_FALSE(optional_text_argument(args(R"({"parentId":null})"), "parentId")->has_value());
}

TEST(ToolArguments, AgentModelEffortWorktreeAndOutcome) {
  EXPECT_EQ(*agent_argument(args(R"({"agent":"ClAuDe"})")), HarnessId::Claude);
  EXPECT_EQ(failure(agent_argument(args(R"({"agent":" claude"})"))), " claude is not an agent Tarn runs");
  // Both fields are wrong here, which shows that the model is read before the effort.
  EXPECT_EQ(failure(model_and_effort(args(R"({"model":5,"effort":"High"})"))), "model must be text");
  EXPECT_EQ(failure(model_and_effort(args(R"({"effort":"High"})"))), "effort must be low, medium, high, xhigh or max");
  const auto options = model_and_effort(args(R"({"model":"opus","effort":"xhigh"})"));
  EXPECT_EQ(options->model, "opus");
  EXPECT_EQ(options->effort, AgentEffort::Xhigh);
  EXPECT_FALSE(model_and_effort(args(R"({"effort":null})"))->effort);
  EXPECT_EQ(*worktree_choice(args(R"({"worktree":"previous"})")), WorktreeChoice::Previous);
  EXPECT_EQ(failure(worktree_choice(args(R"({"worktree":"New"})"))), "worktree must be new or current");
  EXPECT_EQ(failure(outcome_argument(args(R"({"outcome":"ok"})"))), "outcome must be done or failed");
}

TEST(ToolArguments, WaitsAreCappedPerCallerAndRefuseAnythingButWholeSeconds) {
  const std::string agent = "0b2c3d4e-aaaa-bbbb-cccc-000000000001";
  // The form of this id is what makes the session a bot's, and so what selects the 20-second cap
  // below.
  const std::string bot = "bot:helper:thread-1";
  EXPECT_EQ(*ask_wait(args(R"({"waitSeconds":1000})"), agent), std::chrono::seconds(540));
  EXPECT_EQ(*check_wait(args(R"({"waitSeconds":1000})"), agent), std::chrono::seconds(90));
  EXPECT_EQ(*ask_wait(args(R"({"waitSeconds":1000})"), bot), std::chrono::seconds(20));
  EXPECT_EQ(*check_wait(args(R"({"waitSeconds":1000})"), bot), std::chrono::seconds(20));
  // The two defaults differ: an ask without a number takes its full cap, a check does not wait.
  EXPECT_EQ(*ask_wait(args("{}"), agent), std::chrono::seconds(540));
  EXPECT_EQ(*check_wait(args("{}"), agent), std::chrono::seconds(0));
  EXPECT_EQ(*check_wait(args(R"({"waitSeconds":0})"), agent), std::chrono::seconds(0));
  // A fraction, a negative number, a number in quotes and a boolean must all give the one
  // sentence, with no rounding or conversion.
  for (const char* bad : {R"({"waitSeconds":1.5})", R"({"waitSeconds":-1})", R"({"waitSeconds":"30"})",
                          R"({"waitSeconds":true})"}) {
    EXPECT_EQ(failure(ask_wait(args(bad), agent)), "waitSeconds must be a whole number of seconds") << bad;
  }
}

TEST(ToolArguments, ArgvAndItsCommandLineCheck) {
  EXPECT_EQ(failure(argv_list(args(R"({"argv":"make"})"))), "Supply argv as an array of strings.");
  EXPECT_EQ(failure(argv_list(args(R"({"argv":["make",1]})"))), "Supply argv as an array of strings.");
  const std::string refusal = "Supply an executable and up to 39 literal arguments without control characters.";
  // One word over the limit of 40, all of them otherwise acceptable, so only the count can cause
  // the refusal.
  std::vector<std::string> forty_one(41, "x");
  // Each row is a command line and whether it is accepted. The 4096 and 4097 byte rows mark both
  // sides of the length limit, and the empty second word shows that only the program must be
  // non-empty.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"make", "test"}, true},
      {{}, false},
      {{"-rf"}, false},
      {{"make", ""}, true},
      {{"make", "a\nb"}, false},
      {{"make", "a\tb"}, false},
      {forty_one, false},
      {{"make", std::string(4097, 'x')}, false},
      {{"make", std::string(4096, 'x')}, true},
  };
  for (const auto& [argv, ok] : cases) {
    const auto checked = check_command_argv(argv);
    EXPECT_EQ(checked.has_value(), ok) << argv.size();
    // The sentence is read only when there is one; a wrongly accepted row has already failed on
    // the line above.
    if (!ok && !checked) {
      EXPECT_EQ(checked.error(), refusal);
    }
  }
}

TEST(ToolArguments, ProjectTargetAndBatchItems) {
  const std::string refusal = "target needs projectId and optional worktree/hostId";
  EXPECT_FALSE(project_target(args("{}"))->has_value());
  EXPECT_EQ(failure(project_target(args(R"({"target":{"worktree":"w"}})"))), refusal);
  EXPECT_EQ(failure(project_target(args(R"({"target":{"projectId":"p","extra":1}})"))), refusal);
  const auto target = project_target(args(R"({"target":{"projectId":"p","worktree":null,"hostId":"local"}})"));
  // The first star opens the read, the second the optional target. The null worktree compares
  // equal to one that was never given.
  EXPECT_EQ(**target, (ProjectTarget{"p", std::nullopt, "local"}));
  // The first item is good, yet the result is the second item's refusal. The parsed value is a
  // temporary that lives until the end of this statement, so the array reference must not be kept
  // beyond it.
  EXPECT_EQ(failure(batch_items(*args(R"([{"memberId":"a","text":"x"},{"memberId":"b"}])").as_array())),
            "the tool needs a text argument named text");
  EXPECT_EQ(failure(batch_items(*args(R"([3])").as_array())), "the tool needs a text argument named memberId");
}

// Several rows lack role and task as well, so they also fix the order of the checks:
// {"start":"yes"} must complain about start. The bare 7 has no members, passes the optional fields
// as absent and stops at role, the first required one.
TEST(ToolArguments, MemberSpecsReadTheirFieldsInOrder) {
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"start":"yes"})", "start must be true or false"},
      {R"({"agent":3})", "agent must be text"},
      {R"({"agent":" codex"})", " codex is not an agent Tarn runs"},
      {R"({"key":1,"role":"r","task":"t"})", "key must be text"},
      {R"({"task":"t"})", "the tool needs a text argument named role"},
      {R"({"role":"r"})", "the tool needs a text argument named task"},
      {R"({"role":"r","task":"t","acceptance":2})", "acceptance must be text"},
      {R"({"role":"r","task":"t","dependsOn":["a",1]})", "dependsOn must be a list of text"},
      {"7", "the tool needs a text argument named role"},
  };
  for (const auto& [text, sentence] : refusals) EXPECT_EQ(failure(member_spec_argument(args(text))), sentence) << text;
  const auto spec = member_spec_argument(args(R"({"role":"Dev","task":"t","start":true,"agent":"OMP","key":"k"})"));
  // Stops the test here on a refusal, because the lines below reach into the value.
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->start);
  EXPECT_EQ(spec->agent, HarnessId::Omp);
  EXPECT_EQ(spec->acceptance, "");
  EXPECT_EQ(spec->key, "k");
}

}  // namespace
}  // namespace tarn::orchestration::tools
