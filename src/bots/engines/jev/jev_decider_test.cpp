/*
 * Drives the decider against a scripted fake service and compares each outcome as a short string.
 * The fixture supplies the decider, its home folder, the switch and the fake; answer() sets what
 * the fake replies and request_count() shows whether anything was sent at all. The tests cover the
 * reading rules, the refusals, the time limit, the cases that must send nothing, and the settings
 * test with the request it sends.
 */
#include "bots/engines/jev/jev_decider.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "bots/engines/jev/jev_test_support.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::jev {
namespace {

using testing_support::JevDeciderTest;
namespace json = tarn_core::json;

// Folds the variant into one line, so a table can hold plain strings. Numbers print in their
// shortest form: 1.0 becomes "1" and 0.7 stays "0.7".
std::string describe(const RoutingDecision& decision) {
  if (std::holds_alternative<routing::Off>(decision)) return "off";
  if (const auto* one = std::get_if<routing::One>(&decision)) return fmt::format("one {} {}", one->bot, one->probability);
  if (const auto* all = std::get_if<routing::Everyone>(&decision)) return fmt::format("everyone {}", all->probability);
  // std::get throws if another alternative is held, so a kind of decision not handled above would
  // fail the test instead of passing unnoticed.
  return "skip: " + std::get<routing::Skip>(decision).reason;
}

TEST_F(JevDeciderTest, EveryReadingRuleOfTheAnswer) {
  save_fake_key();
  // Three candidates, so that a wrong choice and a wrong key can be told apart from the valid "a",
  // "b" and "c".
  const auto question = room_of({"a", "b", "c"});
  struct Case {
    const char* answer;  // one scripted answer of the fake
    const char* decision;
  };
  // Most rows break a single rule, so that no other check can hide it. {"a":1.2,"b":-0.2} adds up
  // to 1 and fails on range alone; {"a":0.7,"z":0.3} also adds up to 1 and fails on the unknown
  // key. The even 0.5 split is readable but below 0.6, hence "not sure" and not "malformed".
  const Case cases[] = {
      {R"({"routing":{"type":"choice","choice":"a","probabilities":{"a":0.5,"b":0.5}}})", "skip: not sure"},
      {R"({"routing":{"type":"choice","choice":"a","probabilities":{"a":0.7,"b":0.2,"c":0.05}}})", "one a 0.7"},
      {R"({"routing":{"choice":"a","probabilities":{"a":0.7,"b":0.2,"c":0.05}}})", "one a 0.7"},
      {R"({"routing":{"choice":"b","probabilities":{"a":0.7,"b":0.2,"c":0.05}}})", "skip: malformed"},
      {R"({"routing":{"choice":"__everyone__","probabilities":{"__everyone__":0.8,"a":0.2}}})", "everyone 0.8"},
      {R"({"routing":{"choice":"c","probabilities":{"c":1}}})", "one c 1"},
      {R"({"routing":{"choice":"a","probabilities":{"a":0.6,"b":0.4}}})", "one a 0.6"},
      {R"({"routing":{"choice":"a","probabilities":{"a":0.59,"b":0.41}}})", "skip: not sure"},
      // The sum may be off by 0.1 at most.
      {R"({"routing":{"choice":"a","probabilities":{"a":0.7,"b":0.42}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":{"a":0.7,"b":0.18}}})", "skip: malformed"},
      // Types.
      {R"({"routing":{"type":"ranking","choice":"a","probabilities":{"a":1}}})", "skip: malformed"},
      {R"({"routing":{"type":1,"choice":"a","probabilities":{"a":1}}})", "skip: malformed"},
      {R"({"routing":{"choice":["a"],"probabilities":{"a":1}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":{"a":"1"}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":{"a":true}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":[1]}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":{}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a"}})", "skip: malformed"},
      {R"({"routing":"a"})", "skip: malformed"},
      {R"({"body":{"answers":{"other":{}}}})", "skip: malformed"},
      {R"({"body":{"roomRouting":{"choice":"a","probabilities":{"a":1}}}})", "skip: malformed"},
      {R"({"body":"not json"})", "skip: malformed"},
      // Keys and values outside the question.
      {R"({"routing":{"choice":"z","probabilities":{"z":1}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":{"a":0.7,"z":0.3}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":{"a":1.2,"b":-0.2}}})", "skip: malformed"},
      {R"({"routing":{"choice":"a","probabilities":{"b":0.3,"c":0.7}}})", "skip: malformed"},
  };
  for (const auto& [answered, decision] : cases) {
    // The fake takes a list of answers, so each row is wrapped as a list of one. The row's text is
    // also the failure message, which tells which case broke.
    answer(std::string("[") + answered + "]");
    EXPECT_EQ(describe(decider.decide(question)), decision) << answered;
  }
}

TEST_F(JevDeciderTest, EveryRefusalOfTheServiceHasItsReason) {
  save_fake_key();
  // Two candidates are the fewest that lead to a request; with one, decide() would skip before the
  // service could refuse.
  const auto question = room_of({"a", "b"});
  // 401 and 403 share a reason, as do 503 and 529. The last four show that other statuses, a
  // redirect among them, fall back to "http error".
  const std::pair<int, const char*> cases[] = {
      {401, "key rejected"}, {403, "key rejected"}, {413, "too large"}, {429, "rate limited"},
      {503, "overloaded"},   {529, "overloaded"},   {500, "http error"}, {404, "http error"},
      {302, "http error"},   {418, "http error"},
  };
  for (const auto& [status, reason] : cases) {
    // Doubled braces are literal in fmt, so 401 gives [{"status":401}].
    answer(fmt::format(R"([{{"status":{}}}])", status));
    EXPECT_EQ(describe(decider.decide(question)), std::string("skip: ") + reason) << status;
  }
  // A key the service does not know is refused by the service itself.
  ASSERT_TRUE(fake.set(R"({"key":"another-key","answers":[]})"));
  EXPECT_EQ(describe(decider.decide(question)), "skip: key rejected");
  // Nothing listening.
  test_support::ScopedEnv closed("TARN_TEST_JEV_ORIGIN", "https://127.0.0.1:1");
  EXPECT_EQ(describe(decider.decide(question)), "skip: unreachable");
}

TEST_F(JevDeciderTest, AnAnswerLaterThanTheLimitIsNotWaitedFor) {
  save_fake_key();
  // The delay is in seconds: 1.6 is just past the 1500 ms that decide() allows. The answer itself
  // is valid, so lateness alone causes the skip.
  answer(R"([{"delay":1.6,"routing":{"choice":"a","probabilities":{"a":1}}}])");
  EXPECT_EQ(describe(decider.decide(room_of({"a", "b"}))), "skip: timed out");
}

// The same question is put twice and gets two different answers; a remembered first answer would
// show up as "b" again.
TEST_F(JevDeciderTest, EachMessageIsAskedAnew) {
  save_fake_key();
  answer(R"([{"routing":{"choice":"b","probabilities":{"a":0.1,"b":0.9}}},
             {"routing":{"choice":"a","probabilities":{"a":0.9,"b":0.1}}}])");
  EXPECT_EQ(describe(decider.decide(room_of({"a", "b"}))), "one b 0.9");
  EXPECT_EQ(describe(decider.decide(room_of({"a", "b"}))), "one a 0.9");
  // Two decisions, two requests: neither a cache nor a retry is involved.
  EXPECT_EQ(request_count(), 2u);
}

// Walks through the early returns of decide() in their order, changing one condition at a time.
TEST_F(JevDeciderTest, OffOrWithNothingToChooseItAsksNothing) {
  const auto two = room_of({"a", "b"});
  EXPECT_EQ(describe(decider.decide(two)), "off") << "no key";
  // The file exists but holds only whitespace, which must count as no key and not be sent as one.
  test_support::write_file(home / "jev.key", " \n\t");
  EXPECT_EQ(describe(decider.decide(two)), "off") << "a blank key file";
  save_fake_key();
  enabled = false;
  EXPECT_EQ(describe(decider.decide(two)), "off") << "switched off";
  enabled = true;
  // The switch is on and a key is saved by now, so the number of candidates is the one thing left
  // to stop the request.
  EXPECT_EQ(describe(decider.decide(room_of({"a"}))), "skip: nothing to choose");
  EXPECT_EQ(describe(decider.decide(room_of({}))), "skip: nothing to choose");
  // Covers all the calls above at once: none of them reached the service.
  EXPECT_EQ(request_count(), 0u);

  // The switch and the key are read at every call.
  EXPECT_EQ(describe(decider.decide(two)), "one a 0.9");
  ASSERT_TRUE(decider.clear_key());
  EXPECT_EQ(describe(decider.decide(two)), "off");
  // Still one: the call after clear_key() sent nothing, though the same decider had used the key
  // just before.
  EXPECT_EQ(request_count(), 1u);
}

TEST_F(JevDeciderTest, TheSettingsTestReportsWhetherTheKeyWorks) {
  // Without a key there is nothing to time, so the latency is exactly 0 and the whole struct can
  // be compared.
  EXPECT_EQ(decider.run_test(), (jev::JevTest{.ok = false, .latency_ms = 0, .reason = "no key saved"}));
  EXPECT_EQ(request_count(), 0u);
  save_fake_key();

  // The delay of 0.05 seconds gives the refusal a measurable time, checked below as at least 50
  // ms.
  answer(R"([{"status":401,"delay":0.05}])");
  const auto rejected = decider.run_test();
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.reason, "key rejected");
  // Only a lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(rejected.latency_ms, 50u) << "the time until the refusal came";

  // An even split stays below the 0.6 that decide() asks for, and the message names Lia, not
  // Tomas. Neither matters here.
  answer(R"([{"routing":{"choice":"tomas","probabilities":{"tomas":0.5,"lia":0.5}}}])");
  EXPECT_EQ(decider.run_test().reason, std::nullopt) << "the choice and its certainty do not matter";
  // "ana" is no candidate of the fixed question, so the answer is unreadable although its
  // probabilities add up.
  answer(R"([{"routing":{"choice":"ana","probabilities":{"ana":1}}}])");
  EXPECT_EQ(decider.run_test().reason, "malformed");
  // The test waits up to 10 seconds: what a channel would not wait for still counts.
  answer(R"([{"delay":1.6}])");
  // 1.6 seconds lies between the two limits: decide() would have timed out at 1.5, while
  // run_test() waits on.
  const auto slow = decider.run_test();
  EXPECT_TRUE(slow.ok);
  EXPECT_EQ(slow.reason, std::nullopt);
  EXPECT_GE(slow.latency_ms, 1600u);

  // The fake keeps the request body as a string inside its own JSON record, so it has to be parsed
  // separately.
  const auto sent = json::parse(*json::string_member(last_request(), "body"));
  ASSERT_TRUE(sent);
  // Compared as text, so the order of the members counts too. The fixed question has no history,
  // and the state then has no member for it.
  EXPECT_EQ(json::write(*json::member(*sent, "state")),
            R"({"room":"test","humans_in_room":["Person"],"bots_in_room":["Lia","Tomas"],)"
            R"("new_message":{"from":"Person","text":"Lia, are you there?"}})");
  const auto* criteria = json::member(json::member(json::member(*sent, "questions"), "roomRouting"), "criteria");
  ASSERT_TRUE(criteria && criteria->is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : *criteria->as_object()) keys.push_back(key);
  // The order is checked as well: the candidates as given, then the choice that stands for
  // everyone.
  EXPECT_EQ(keys, (std::vector<std::string>{"lia", "tomas", "__everyone__"}));
  // With an empty summary and no team, the description is built from the name alone.
  EXPECT_EQ(*json::string_member(*criteria, "lia"), "Lia bot.");
}

}  // namespace
}  // namespace tarn::bots::jev
