// The rules a GitHub payload is read by: ids, commit ids, branch names,
// labels, forks, and the facts an event must hold.

#include "bots/webhooks/github_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bots/webhooks/event_metadata.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace json = tarn_core::json;

json::Value parsed(const std::string& text) { return json::parse(text).value(); }

TEST(GithubPayloadRules, IdsAndCommitIds) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
  };
  // The second and third cases sit on either side of the upper limit, 2^53 - 1. The others show
  // that the spelling matters as well as the value: 4.0 and 4e2 are whole numbers, yet they are
  // refused.
  for (const Case& c : {Case{"1", 1}, Case{"9007199254740991", 9007199254740991ULL}, Case{"9007199254740992", {}},
                        Case{"0", {}}, Case{"-4", {}}, Case{"4.0", {}}, Case{"4e2", {}}, Case{"\"4\"", {}},
                        Case{"null", {}}}) {
    const json::Value value = parsed(c.text);
    EXPECT_EQ(valid_id(&value), c.id) << c.text;
  }
  EXPECT_TRUE(is_commit_id(std::string(40, 'a')));
  EXPECT_TRUE(is_commit_id(std::string(64, 'F')));
  EXPECT_FALSE(is_commit_id(std::string(41, 'a')));
  // Forty characters long, so it is the letter g that fails here and not the length.
  EXPECT_FALSE(is_commit_id(std::string(39, 'a') + "g"));
}

TEST(GithubPayloadRules, BranchNames) {
  for (const std::string& good : std::vector<std::string>{"main", "release/1.2", "feat/x_y-z", "a@b", std::string(200, 'b')}) {
    EXPECT_TRUE(is_branch_name(good)) << good;
  }
  // One name for each way to fail: length, first and last character, forbidden sequences, the
  // rules for each part between slashes, and white space or control characters inside and outside
  // ASCII.
  for (const std::string& bad : std::vector<std::string>{
           "", std::string(201, 'b'), "-x", "/x", "x/", "x.", "@", "a@{b", "a..b", "a//b", "a/.hidden", "x.lock",
        "a/b.lock/c", "a b", "a\tb", "a*b", "a:b", "a?b", "a[b", "a\\b", "a^b", "a~b", "a\x7f" "b",
        "a\u00a0b", "a\u2003b", "a\u0085b"}) {
    EXPECT_FALSE(is_branch_name(bad)) << bad;
  }
}

TEST(GithubPayloadRules, LabelsAndForks) {
  std::string many = "[";
  // Forty distinct valid names, l0 to l39, so that the cap of 32 is what shortens the list.
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::string(R"({"name":"l)") + std::to_string(i) + "\"}";
  many += "]";
  const json::Value labels = parsed(many);
  EXPECT_EQ(label_names(&labels).size(), 32u);
  const json::Value mixed =
      parsed(R"([{"name":"a"},{"name":"a"},{"name":" b"},{"name":""},{"name":5},"c",{"name":"A"}])");
  // The second "a" is a repeat, " b" is padded, the next name is empty, 5 is not text and "c" is
  // not an object. "A" stays because labels are compared with case.
  EXPECT_EQ(label_names(&mixed), (std::vector<std::string>{"a", "A"}));
  std::string late = "[";
  // The fillers are unusable and keep no name, so the valid label at position 101 is missed
  // because of the scan limit, not the cap on names.
  for (int i = 0; i < 100; ++i) late += "5,";
  late += R"({"name":"late"}])";
  const json::Value beyond = parsed(late);
  EXPECT_TRUE(label_names(&beyond).empty()) << "only the first 100 entries are looked at";

  struct Case {
    std::string base;
    std::string head;
    bool fork;
  };
  // The first four cases have both ids, so ids are compared before names; the last three lack at
  // least one and rest on names alone. A missing head name is accepted with equal ids but makes a
  // fork without them.
  for (const Case& c : {
           Case{R"({"id":1,"full_name":"o/r"})", R"({"id":1,"full_name":"O/R"})", false},
           Case{R"({"id":1,"full_name":"o/r"})", R"({"id":2,"full_name":"o/r"})", true},
           Case{R"({"id":1,"full_name":"o/r"})", R"({"id":1,"full_name":"x/r"})", true},
           Case{R"({"id":1,"full_name":"o/r"})", R"({"id":1})", false},
           Case{R"({"full_name":"o/r"})", R"({"full_name":"o/R"})", false},
           Case{R"({"full_name":"o/r"})", R"({"id":1})", true},
           Case{R"({"full_name":"o/r"})", "null", true},
       }) {
    const json::Value base = parsed(c.base);
    const json::Value head = parsed(c.head);
    EXPECT_EQ(is_fork(&base, &head), c.fork) << c.base << " " << c.head;
  }
}

TEST(GithubPayloadRules, EventMetadataByKind) {
  // The smallest pull request event that passes; the failing cases below each start from this one
  // or from the custom one.
  TriggerEvent pull{.id = 3, .at = 9, .event = TriggerEventKind::PullOpened};
  pull.repositoryId = 42;
  pull.headSha = std::string(40, 'a');
  pull.pullRequest = 7;
  EXPECT_TRUE(validate_event_metadata(pull));
  TriggerEvent custom{.id = 3, .at = 9, .event = TriggerEventKind::WebhookReceived};
  custom.webhookContext.emplace();
  EXPECT_TRUE(validate_event_metadata(custom));

  struct Case {
    std::string name;
    TriggerEvent event;
  };
  // Takes the event by value, so an edit changes a copy and the base events stay valid for the
  // next case.
  auto change = [](TriggerEvent event, auto edit) {
    edit(event);
    return event;
  };
  // Each case makes one edit to a valid event, so a refusal points to that edit. Switching the
  // pull request to a failed run breaks it because no run id is set.
  for (const Case& c : {
           Case{"no id", change(pull, [](TriggerEvent& e) { e.id = 0; })},
           Case{"no time", change(pull, [](TriggerEvent& e) { e.at = 0; })},
           Case{"no pull request", change(pull, [](TriggerEvent& e) { e.pullRequest.reset(); })},
           Case{"repository 0", change(pull, [](TriggerEvent& e) { e.repositoryId = 0; })},
           Case{"a context", change(pull, [](TriggerEvent& e) { e.webhookContext.emplace(); })},
           Case{"padded branch", change(pull, [](TriggerEvent& e) { e.branch = " main"; })},
           Case{"33 labels", change(pull, [](TriggerEvent& e) { e.labels.assign(33, "x"); })},
           Case{"run without id", change(pull, [](TriggerEvent& e) { e.event = TriggerEventKind::WorkflowFailed; })},
           Case{"custom with a repository", change(custom, [](TriggerEvent& e) { e.repository = "o/r"; })},
           Case{"custom draft", change(custom, [](TriggerEvent& e) { e.draft = true; })},
           Case{"custom labels", change(custom, [](TriggerEvent& e) { e.labels = {"x"}; })},
       }) {
    auto checked = validate_event_metadata(c.event);
    // Must stop the test on failure, since the next line reads an error that exists only when the
    // check refused the event.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), kInvalidEventMetadata);
  }
}

}  // namespace
}  // namespace tarn::bots::bot_triggers
