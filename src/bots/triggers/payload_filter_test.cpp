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
WebhookFilter not_equals(std::string path, WebhookScalar value) {
  return {.path = std::move(path), .op = WebhookFilterOp::NotEquals, .value = std::move(value)};
}
WebhookFilter exists(std::string path) { return {.path = std::move(path), .op = WebhookFilterOp::Exists}; }

const std::string kLongText(513, 'x');

std::string context_text(const WebhookContext& context) {
  json::Object out;
  for (const auto& [path, value] : context) out.append(path, value);
  return json::write(json::Value(std::move(out)));
}

TEST(PayloadFilter, EachOperationOnPathsKindsAndLimits) {
  const json::Value body = parsed(R"({
    "deploy": {"status": "failed", "attempt": 3, "ok": false, "note": null, "tags": ["a", "b"], "meta": {}},
    "a/b": "slash", "m~n": "tilde", "": "empty key",
    "items": ["first", "second"],
    "big": 9007199254740992, "edge": 9007199254740991, "ratio": 3.0, "text1": "1", "truth": "true",
    "long": ")" + kLongText + R"("
  })");
  const struct {
    const char* name;
    WebhookFilter filter;
    bool passes;
  } cases[] = {
      {"equal text", equals("/deploy/status", std::string("failed")), true},
      {"text compared byte for byte", equals("/deploy/status", std::string("FAILED")), false},
      {"missing parent", equals("/release/status", std::string("failed")), false},
      {"not equal on a missing field", not_equals("/deploy/missing", 1.0), false},
      {"not equal across kinds", not_equals("/text1", 1.0), true},
      {"text 1 is not the number 1", equals("/text1", 1.0), false},
      {"text true is not true", equals("/truth", true), false},
      {"not equal on an object", not_equals("/deploy/meta", 1.0), false},
      {"equal on an array", equals("/deploy/tags", std::string("a")), false},
      {"3 equals 3.0", equals("/deploy/attempt", 3.0), true},
      {"3.0 in the body equals 3", equals("/ratio", 3.0), true},
      {"number other value", not_equals("/deploy/attempt", 4.0), true},
      {"boolean", equals("/deploy/ok", false), true},
      {"null equals only null", equals("/deploy/note", NullScalar{}), true},
      {"false is not null", equals("/deploy/ok", NullScalar{}), false},
      {"a missing field is not null", equals("/deploy/gone", NullScalar{}), false},
      {"2^53 fails equals", equals("/big", 9007199254740992.0), false},
      {"2^53 fails not equals", not_equals("/big", 1.0), false},
      {"2^53 - 1 is within limits", equals("/edge", 9007199254740991.0), true},
      {"513-byte text fails both", not_equals("/long", std::string("x")), false},
      {"exists on null", exists("/deploy/note"), true},
      {"exists on an object", exists("/deploy/meta"), true},
      {"exists on an array", exists("/deploy/tags"), true},
      {"exists on a missing field", exists("/deploy/missing"), false},
      {"~1 selects a slash", equals("/a~1b", std::string("slash")), true},
      {"~0 selects a tilde", equals("/m~0n", std::string("tilde")), true},
      {"the empty key", equals("/", std::string("empty key")), true},
      {"first element", equals("/items/0", std::string("first")), true},
      {"second element", equals("/items/1", std::string("second")), true},
      {"leading zero", exists("/items/00"), false},
      {"negative index", exists("/items/-1"), false},
      {"past the end", exists("/items/2"), false},
      {"index as a huge number", exists("/items/99999999999999999999999"), false},
      {"a number is no container", exists("/deploy/attempt/0"), false},
      {"array index into an object", exists("/deploy/0"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_passes(c.filter, body), c.passes) << c.name;
  }
}

TEST(PayloadFilter, ASavedConfigurationKeepsTheLimits) {
  const auto paths = [](std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("/p" + std::to_string(i));
    return out;
  };
  const auto filters = [](std::size_t n) { return std::vector<WebhookFilter>(n, exists("/a")); };
  const std::string at_limit = "/" + std::string(159, 'a');
  const struct {
    const char* name;
    WebhookPayloadConfig config;
    bool valid;
  } cases[] = {
      {"neither list", {}, false},
      {"one filter", {.filters = filters(1)}, true},
      {"8 filters", {.filters = filters(8)}, true},
      {"9 filters", {.filters = filters(9)}, false},
      {"12 context paths", {.context_paths = paths(12)}, true},
      {"13 context paths", {.context_paths = paths(13)}, false},
      {"context path twice", {.context_paths = {"/a", "/a"}}, false},
      {"filter and context on one path", {.filters = {exists("/a")}, .context_paths = {"/a"}}, true},
      {"160 bytes", {.context_paths = {at_limit}}, true},
      {"161 bytes", {.context_paths = {at_limit + "a"}}, false},
      {"10 segments", {.context_paths = {"/a/b/c/d/e/f/g/h/i/j"}}, true},
      {"11 segments", {.context_paths = {"/a/b/c/d/e/f/g/h/i/j/k"}}, false},
      {"no leading slash", {.context_paths = {"deploy"}}, false},
      {"the whole body", {.context_paths = {""}}, false},
      {"~2 escape", {.context_paths = {"/a~2b"}}, false},
      {"trailing ~", {.filters = {exists("/a~")}}, false},
      {"~0 and ~1", {.filters = {exists("/a~0~1b")}}, true},
      {"control character", {.context_paths = {"/a\tb"}}, false},
      {"delete character", {.context_paths = {"/a\x7f"}}, false},
      {"C1 control character", {.context_paths = {"/a\xc2\x85"}}, false},
      {"other text beyond ASCII", {.context_paths = {"/caf\xc3\xa9"}}, true},
      {"exists with a value", {.filters = {{.path = "/a", .op = WebhookFilterOp::Exists, .value = true}}}, false},
      {"equals without a value", {.filters = {{.path = "/a", .op = WebhookFilterOp::Equals}}}, false},
      {"512-byte text", {.filters = {equals("/a", std::string(512, 'x'))}}, true},
      {"513-byte text", {.filters = {equals("/a", kLongText)}}, false},
      {"number at 2^53 - 1", {.filters = {not_equals("/a", -9007199254740991.0)}}, true},
      {"number at 2^53", {.filters = {equals("/a", 9007199254740992.0)}}, false},
      {"infinite number", {.filters = {equals("/a", std::numeric_limits<double>::infinity())}}, false},
      {"filter path broken", {.filters = {equals("a", true)}}, false},
  };
  for (const auto& c : cases) {
    const auto checked = validate_payload_config(c.config);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), kPayloadLimits) << c.name;
    }
  }
}

TEST(EventContext, APullRequestDeliveryGivesItsScalarFieldsOnceTheFiltersPass) {
  const json::Value body = fixture("pull_request_opened.json");
  const WebhookPayloadConfig config{
      .filters = {equals("/action", std::string("opened")), equals("/pull_request/draft", false),
                  exists("/pull_request/labels/1")},
      .context_paths = {"/repository/full_name", "/pull_request/head/sha", "/number", "/pull_request/labels/0/name",
                        "/pull_request/labels", "/sender/id", "/pull_request/milestone"}};
  ASSERT_TRUE(validate_payload_config(config));
  const auto context = evaluate_payload(config, body);
  ASSERT_TRUE(context);
  // Ordered by path; the array, the number past 2^53 and the missing field stay out.
  EXPECT_EQ(context_text(*context),
            R"({"/number":12,"/pull_request/head/sha":"1111111111111111111111111111111111111111",)"
            R"("/pull_request/labels/0/name":"bug","/repository/full_name":"octo/tarn"})");
  EXPECT_TRUE(context_fits(config, *context));

  WebhookPayloadConfig closed = config;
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
  ASSERT_EQ(context->size(), 3u);
  EXPECT_EQ(json::write(context->at("/workflow_run/id")), "30433642");
  EXPECT_EQ(json::write(context->at("/workflow_run/duration")), "12.5");
  EXPECT_TRUE(context_fits(config, *context));
  EXPECT_TRUE(context_fits(config, {}));

  WebhookContext foreign = *context;
  foreign.emplace("/repository/id", json::Value(42));
  EXPECT_FALSE(context_fits(config, foreign)) << "a key the rule does not pick";
  WebhookContext widened = *context;
  widened.at("/workflow_run/head_branch") = json::Value(json::Array{});
  EXPECT_FALSE(context_fits(config, widened)) << "a value that is no scalar";
  widened.at("/workflow_run/head_branch") = json::Value(kLongText);
  EXPECT_FALSE(context_fits(config, widened)) << "a text over 512 bytes";

  WebhookPayloadConfig many{.context_paths = {}};
  WebhookContext thirteen;
  for (int i = 0; i < 13; ++i) {
    many.context_paths.push_back("/p" + std::to_string(i));
    thirteen.emplace("/p" + std::to_string(i), json::Value(i));
  }
  EXPECT_FALSE(context_fits(many, thirteen));
  WebhookPayloadConfig bad_path{.context_paths = {"p"}};
  EXPECT_FALSE(context_fits(bad_path, {{"p", json::Value(1)}})) << "a key out of the path rules";
}

TEST(EventContext, AContextFieldOverTheLimitIsLeftOutAndTheRuleStillRuns) {
  const json::Value body = parsed(R"({"note":")" + kLongText + R"(","ok":true})");
  const WebhookPayloadConfig config{.context_paths = {"/note", "/ok", "/absent"}};
  const auto context = evaluate_payload(config, body);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->size(), 1u);
  EXPECT_EQ(context->count("/ok"), 1u);
}

}  // namespace payload_filter_tests
