/*
 * Checks paths, filters, saved limits and event contexts, partly from a table of JSON cases and
 * partly from deliveries written for one test. Each table row is an array whose cells hold a label
 * or path, the input and the expected result. The row helpers return a null or default value for a
 * missing cell, so a malformed row shows up as a failed expectation instead of a crash. The
 * context tests pass a body through evaluate_payload and then ask context_fits whether the result
 * belongs to its rule.
 */
#include "bots/triggers/payload_filter.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/model/payload_filter_records.hpp"
#include "bots/triggers/event_context.hpp"
#include "core/json.hpp"
#include "support/temp_env.hpp"

namespace payload_filter_tests {

namespace json = tarn_core::json;
using namespace tarn::bots::trigger_webhook_payload;

// Text that does not parse records a failure and yields a null value, so the test goes on without
// touching an empty result.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

json::Value fixture(std::string_view name) {
  return parsed(test_support::read_file(test_support::source_dir() / "src/bots/triggers/testdata" / name));
}

WebhookFilter equals(std::string path, WebhookScalar value) {
  return {.path = std::move(path), .op = WebhookFilterOp::Equals, .value = std::move(value)};
}
// The value stays unset because validation refuses an Exists filter that has one.
WebhookFilter exists(std::string path) { return {.path = std::move(path), .op = WebhookFilterOp::Exists}; }

// One byte over kMaxStringBytes, the smallest text that the limit refuses.
const std::string kLongText(513, 'x');

// Fields are appended in the context's own iteration order, so comparing the written text can also
// check the order.
std::string context_text(const WebhookContext& context) {
  json::Object out;
  for (const auto& [path, value] : context) out.append(path, value);
  return json::write(json::Value(std::move(out)));
}

// The cases this suite shares with the trigger editor's preview, so that the
// two copies of the rules cannot drift apart.
const json::Object& shared_cases() {
  // The file is read and parsed once, on first use. The value and its fallback are static because
  // callers keep references into them.
  static const json::Value cases =
      parsed(test_support::read_file(test_support::source_dir() / "tests/fixtures/payload_rules/cases.json"));
  static const json::Object none;
  EXPECT_TRUE(cases.as_object());
  return cases.as_object() ? *cases.as_object() : none;
}

const json::Array& shared(std::string_view table) {
  static const json::Array none;
  const json::Value* rows = shared_cases().find(table);
  // Without this expectation a missing or misnamed table would give an empty loop, and the test
  // using it would pass having checked nothing.
  EXPECT_TRUE(rows && rows->as_array()) << table;
  return rows && rows->as_array() ? *rows->as_array() : none;
}

const json::Value& column(const json::Value& row, std::size_t at) {
  static const json::Value none;
  const json::Array* cells = row.as_array();
  return cells && at < cells->size() ? (*cells)[at] : none;
}

std::string label(const json::Value& row) {
  const std::string* name = column(row, 0).as_string();
  // Falls back to the whole row as JSON when the first cell is no text, so a failure can still be
  // traced to its row.
  return name ? *name : json::write(row);
}

template <typename T>
T record(const json::Value& row, std::size_t at) {
  auto read = json::from_value<T>(column(row, at));
  EXPECT_TRUE(read) << label(row) << ": " << (read ? "" : read.error().message);
  return read ? *read : T{};
}

TEST(PayloadFilter, EachPathFollowsThePointerRules) {
  for (const json::Value& row : shared("paths")) {
    const std::string* path = column(row, 0).as_string();
    ASSERT_TRUE(path) << json::write(row);
    // A bool is compared with an optional one here. A missing or non-boolean verdict equals
    // neither true nor false, so such a row fails.
    EXPECT_EQ(is_valid_path(*path), column(row, 1).as_bool()) << *path;
  }
}

TEST(PayloadFilter, EachOperationOnPathsKindsAndLimits) {
  const json::Value* body = shared_cases().find("filterBody");
  ASSERT_TRUE(body);
  for (const json::Value& row : shared("filters")) {
    EXPECT_EQ(filter_passes(record<WebhookFilter>(row, 1), *body), column(row, 2).as_bool()) << label(row);
  }
}

TEST(PayloadFilter, ASavedConfigurationKeepsTheLimits) {
  std::vector<std::pair<std::string, WebhookPayloadConfig>> configs;
  std::vector<bool> valid;
  for (const json::Value& row : shared("configurations")) {
    configs.emplace_back(label(row), record<WebhookPayloadConfig>(row, 1));
    // A row without a boolean verdict is expected to be valid.
    valid.push_back(column(row, 2).as_bool().value_or(true));
  }
  // JSON has no infinite number to share.
  configs.emplace_back("an infinite number",
                       WebhookPayloadConfig{.filters = {equals("/a", std::numeric_limits<double>::infinity())}});
  // `configs` and `valid` are paired by index, so each entry added to one needs its partner in the
  // other.
  valid.push_back(false);
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const auto checked = validate_payload_config(configs[i].second);
    EXPECT_EQ(checked.has_value(), valid[i]) << configs[i].first;
    if (!checked) {
      EXPECT_EQ(checked.error(), kPayloadLimits) << configs[i].first;
    }
  }
}

TEST(EventContext, EachSharedCaseSendsItsFieldsInByteOrder) {
  const json::Value* body = shared_cases().find("contextBody");
  ASSERT_TRUE(body);
  for (const json::Value& row : shared("contexts")) {
    const auto context = evaluate_payload(record<WebhookPayloadConfig>(row, 1), *body);
    const json::Value& wanted = column(row, 2);
    // Null stands for a rule that the filters stopped, which is different from a rule that runs
    // with an empty context, written as an empty array.
    if (wanted.is_null()) {
      EXPECT_FALSE(context) << label(row);
      continue;
    }
    ASSERT_TRUE(context) << label(row);
    // Each field becomes a [path, value] pair in an array, so the written texts differ when the
    // order differs.
    json::Array got;
    for (const auto& [path, value] : *context) got.push_back(json::Value(json::Array{json::Value(path), value}));
    EXPECT_EQ(json::write(json::Value(std::move(got))), json::write(wanted)) << label(row);
  }
}

TEST(EventContext, APullRequestDeliveryGivesItsScalarFieldsOnceTheFiltersPass) {
  const json::Value body = fixture("pull_request_opened.json");
  const WebhookPayloadConfig config{
      .filters = {equals("/action", std::string("opened")), equals("/pull_request/draft", false),
                  exists("/pull_request/labels/1")},
      .context_paths = {"/repository/full_name", "/pull_request/head/sha", "/number", "/pull_request/labels/0/name",
                        "/pull_request/labels", "/sender/id", "/pull_request/milestone"}};
  // Seven context paths go in and four fields come out below. Checking the configuration first
  // shows that the other three drop out because of the body, not because their paths are invalid.
  ASSERT_TRUE(validate_payload_config(config));
  const auto context = evaluate_payload(config, body);
  ASSERT_TRUE(context);
  // Ordered by path; the array, the number past 2^53 and the missing field stay out.
  EXPECT_EQ(context_text(*context),
            R"({"/number":12,"/pull_request/head/sha":"1111111111111111111111111111111111111111",)"
            R"("/pull_request/labels/0/name":"bug","/repository/full_name":"octo/tarn"})");
  EXPECT_TRUE(context_fits(config, *context));

  WebhookPayloadConfig closed = config;
  // The three earlier filters are known to pass on this body, so the added one alone decides the
  // result.
  closed.filters.push_back(equals("/pull_request/state", std::string("closed")));
  EXPECT_FALSE(evaluate_payload(closed, body)) << "one failing filter stops the rule";
}

TEST(EventContext, AWorkflowRunContextKeepsNumbersAsFoundAndFitsOnlyItsRule) {
  const json::Value body = fixture("workflow_run_failed.json");
  const WebhookPayloadConfig config{
      .filters = {equals("/workflow_run/conclusion", std::string("failure"))},
      .context_paths = {"/workflow_run/id", "/workflow_run/duration", "/workflow_run/pull_requests",
                        "/workflow_run/head_branch"}};
  const auto context = evaluate_payload(config, body);
  ASSERT_TRUE(context);
  // Four paths were asked for; the one left out is "/workflow_run/pull_requests".
  ASSERT_EQ(context->size(), 3u);
  EXPECT_EQ(json::write(context->at("/workflow_run/id")), "30433642");
  EXPECT_EQ(json::write(context->at("/workflow_run/duration")), "12.5");
  EXPECT_TRUE(context_fits(config, *context));
  // An empty context fits as well, since picked fields may be absent from a delivery.
  EXPECT_TRUE(context_fits(config, {}));

  WebhookContext foreign = *context;
  foreign.emplace("/repository/id", json::Value(42));
  EXPECT_FALSE(context_fits(config, foreign)) << "a key the rule does not pick";
  // `widened` keeps exactly the keys the rule picks and changes one value, so a refusal can come
  // only from the value check.
  WebhookContext widened = *context;
  widened.at("/workflow_run/head_branch") = json::Value(json::Array{});
  EXPECT_FALSE(context_fits(config, widened)) << "a value that is no scalar";
  widened.at("/workflow_run/head_branch") = json::Value(kLongText);
  EXPECT_FALSE(context_fits(config, widened)) << "a text over 512 bytes";

  WebhookPayloadConfig many{.context_paths = {}};
  WebhookContext thirteen;
  // Thirteen is one more than kMaxContextPaths. Every key is picked and every value is a small
  // number, so the count is what gets refused.
  for (int i = 0; i < 13; ++i) {
    many.context_paths.push_back("/p" + std::to_string(i));
    thirteen.emplace("/p" + std::to_string(i), json::Value(i));
  }
  EXPECT_FALSE(context_fits(many, thirteen));
  // The rule does list "p", but without a leading "/" the key is refused even though it is picked.
  WebhookPayloadConfig bad_path{.context_paths = {"p"}};
  EXPECT_FALSE(context_fits(bad_path, {{"p", json::Value(1)}})) << "a key out of the path rules";
}

TEST(EventContext, AContextFieldOverTheLimitIsLeftOutAndTheRuleStillRuns) {
  const json::Value body = parsed(R"({"note":")" + kLongText + R"(","ok":true})");
  const WebhookPayloadConfig config{.context_paths = {"/note", "/ok", "/absent"}};
  const auto context = evaluate_payload(config, body);
  ASSERT_TRUE(context);
  // The configuration has no filters, so nothing can stop the rule. Of its three paths, the
  // oversized text and the absent field are skipped without an error.
  EXPECT_EQ(context->size(), 1u);
  EXPECT_EQ(context->count("/ok"), 1u);
}

}  // namespace payload_filter_tests
