/*
 * Pins the JSON forms of stored connections, connection actions and updates, along with the texts
 * a failed read gives, and checks the helpers for signed text, fresh secrets and trigger lookup.
 * Stored connections are read straight from text by `from_json`, while actions are parsed to a
 * value first and then read by `from_value`. Expected output is compared as compact text, so
 * member order and the choice between writing null and leaving a member out are part of what is
 * checked.
 */
#include "bots/model/connection_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::bot_connections {
namespace {
namespace json = tarn_core::json;

TEST(ConnectionRecords, StoredConnectionsWriteEveryRequiredMemberAndOnlyPresentOptionalOnes) {
  // This form has no `incarnation`, `generation` or `relay`, which must fall back to "" and 0. The
  // unknown members `extra` and `other` must be dropped, not refused.
  const std::string old_form =
      R"({"bot":"ana","token":"t","view":{"id":"c1","url":"u","kind":"generic","repo":"","enabled":false,)"
      R"("tested":true,"recent":[{"id":3,"at":9,"kind":"test"}],"extra":1},"shared_id":null,"other":true})";
  auto read = json::from_json<Connection>(old_form);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->incarnation, "");
  EXPECT_EQ(read->generation, 0u);
  EXPECT_FALSE(read->shared_id);
  // Two kinds of optional member part ways here: the event's missing `runId` comes back as null,
  // while `shared_id`, which was null in the input, is left out.
  EXPECT_EQ(json::to_json(*read),
            R"({"bot":"ana","incarnation":"","token":"t","generation":0,"view":{"id":"c1","relay":"","url":"u",)"
            R"("kind":"generic","repo":"","enabled":false,"tested":true,"recent":[{"id":3,"at":9,"kind":"test",)"
            R"("runId":null}]}})");

  // Starting from the record just read, the lines below fill the optional members that the output
  // above left out.
  Connection full = *read;
  full.view.localUrl = "http://127.0.0.1:1/hooks/c1";
  full.view.signingVersion = 2;
  full.view.kind = ConnectionKind::GithubEvents;
  full.view.shared = true;
  full.view.needsRepositoryAccess = true;
  full.view.needsReconfiguration = true;
  full.shared_id = "c0";
  full.github_grant = GitEventGrant{.account_id = "a", .selector = "7:9", .generation = "g", .repository = 9,
                                    .name = "o/r"};
  const std::string written = json::to_json(full);
  // The fragment spans neighbouring members, so it also fixes their places: `signingVersion`
  // directly follows `kind`, and its closing comma shows that more of the view comes after it.
  EXPECT_NE(written.find(R"("localUrl":"http://127.0.0.1:1/hooks/c1","kind":"githubEvents","signingVersion":2,)"),
            std::string::npos)
      << written;
  // The brace after `needsReconfiguration` ends the view, so the three flags must be its last
  // members.
  EXPECT_NE(written.find(R"("shared":true,"needsRepositoryAccess":true,"needsReconfiguration":true},)"),
            std::string::npos)
      << written;
  // The double brace closes the grant and then the connection, so `github_grant` must come last.
  // These two records use snake_case names, unlike the camelCase view between them.
  EXPECT_NE(written.find(R"("shared_id":"c0","github_grant":{"account_id":"a","selector":"7:9","generation":"g",)"
                         R"("repository":9,"name":"o/r"}})"),
            std::string::npos)
      << written;
  // Reading the text back and comparing whole records covers the members that the searches above
  // don't look at.
  auto again = json::from_json<Connection>(written);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, full);
}

TEST(ConnectionRecords, BrokenStoredRecordsAreRefusedWithTheReadersText) {
  // A complete view, so the cases that use it can fail only on a member outside the view.
  const std::string view = R"({"id":"c","url":"u","kind":"generic","repo":"","enabled":true,"tested":true,"recent":[]})";
  struct Case {
    std::string text;
    std::string message;
  };
  // A default stands in for a missing member, not for null: the first case lacks `incarnation` and
  // fails only on `token`, yet a null `incarnation` is refused. Variant names match by case, and
  // 256 is one past the largest u8.
  for (const Case& c : {
           Case{R"({"bot":"a","view":)" + view + "}", "missing field `token`"},
           Case{R"({"bot":"a","incarnation":null,"token":"","view":)" + view + "}",
                "invalid type: null, expected a string"},
           Case{R"({"bot":"a","token":"","view":{"id":"c","url":"u","kind":"GitHub","repo":"","enabled":true,)"
                R"("tested":true,"recent":[]}})",
                "unknown variant `GitHub`, expected one of `generic`, `github`, `githubEvents`"},
           Case{R"({"bot":"a","token":"","view":{"id":"c","url":"u","kind":"generic","signingVersion":256,)"
                R"("repo":"","enabled":true,"tested":true,"recent":[]}})",
                "invalid value: integer `256`, expected u8"},
           Case{R"({"bot":"a","token":"","view":{"id":"c","url":"u","kind":"generic","repo":"","enabled":true,)"
                R"("tested":true}})",
                "missing field `recent`"},
           Case{R"({"bot":"a","token":"","view":{"id":"c","url":"u","kind":"generic","repo":"","enabled":true,)"
                R"("tested":true,"recent":[{"id":1,"at":2,"kind":"sent"}]}})",
                "unknown variant `sent`, expected `test` or `received`"},
       }) {
    auto read = json::from_json<Connection>(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only the start of the message is compared, because `from_json` may add the position of the
    // failure after the text.
    EXPECT_EQ(read.error().message.substr(0, c.message.size()), c.message) << read.error().message;
  }
}

TEST(ConnectionRecords, ActionsReadInBothFormsWithCamelCaseNamesAndEveryMemberRequired) {
  // The `action` tag comes after a member here, so reading must not depend on the tag being first.
  auto enable = json::from_value<ConnectionAction>(*json::parse(R"({"enabled":true,"action":"setEnabled","id":"x"})"));
  ASSERT_TRUE(enable) << enable.error().message;
  const auto* set = std::get_if<connection_action::SetEnabled>(&*enable);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->id, "x");
  EXPECT_TRUE(set->enabled);
  // In the array form the tag is the first element and the action's members follow by position, so
  // "7:9" lands in `repositoryId`.
  auto array = json::from_value<ConnectionAction>(*json::parse(R"(["attachGitHubEvents","s","7:9"])"));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(std::get<connection_action::AttachGitHubEvents>(*array).repositoryId, "7:9");
  // Required means present, not filled: empty strings are accepted for `repo`, `repositoryId` and
  // `publicOrigin`.
  auto create = json::from_value<ConnectionAction>(
      *json::parse(R"({"action":"create","kind":"generic","repo":"","repositoryId":"","publicOrigin":""})"));
  ASSERT_TRUE(create) << create.error().message;
  EXPECT_TRUE(std::holds_alternative<connection_action::Create>(*create));

  struct Case {
    const char* text;
    std::string message;
  };
  // With both `repositoryId` and `publicOrigin` absent, the first is the one reported;
  // `publicOrigin` is named once `repositoryId` is there. A bare "list" is refused even though it
  // names an action, since the tag must sit inside an object or array.
  for (const Case& c : {
           Case{R"({"action":"SetEnabled","id":"x","enabled":true})",
                "unknown variant `SetEnabled`, expected one of `list`, `create`, `reusableGitHubEvents`, "
                "`attachGitHubEvents`, `test`, `setEnabled`, `rotate`, `remove`, `refresh`"},
           Case{R"({"action":"create","kind":"generic","repo":""})", "missing field `repositoryId`"},
           Case{R"({"action":"create","kind":"generic","repo":"","repositoryId":""})", "missing field `publicOrigin`"},
           Case{R"({"action":"reusableGitHubEvents","repositoryId":123})", "invalid type: integer `123`, expected a string"},
           Case{R"({"id":"x"})", "missing field `action`"},
           Case{R"("list")", "invalid type: string \"list\", expected internally tagged enum ConnectionAction"},
       }) {
    auto read = json::from_value<ConnectionAction>(*json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

TEST(ConnectionRecords, AnUpdateAlwaysWritesItsSecretMember) {
  // Unlike a stored connection's `shared_id`, an absent secret is written as null.
  EXPECT_EQ(json::to_json(ConnectionUpdate{}), R"({"connections":[],"signingSecret":null})");
  EXPECT_EQ(json::to_json(ConnectionUpdate{.signingSecret = "s"}), R"({"connections":[],"signingSecret":"s"})");
}

TEST(ConnectionRecords, SignedTextAndNewSecrets) {
  // The stamp and the body are joined by a dot. Without a stamp the body stands alone with no dot,
  // while an empty body still keeps the dot after the stamp.
  EXPECT_EQ(signed_message("1700000000", R"({"a":1})"), R"(1700000000.{"a":1})");
  EXPECT_EQ(signed_message(std::nullopt, R"({"a":1})"), R"({"a":1})");
  EXPECT_EQ(signed_message("7", ""), "7.");
  auto first = new_signing_secret();
  auto second = new_signing_secret();
  ASSERT_TRUE(first && second);
  // 64 lowercase hexadecimal digits spell 32 bytes.
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
}

TEST(ConnectionRecords, TheTriggerOfASourceIsTheFirstWhoseRuleNamesItExactly) {
  auto rule = [](std::string id, std::string source) {
    TriggerView view{.id = std::move(id)};
    view.config.sourceId = std::move(source);
    return view;
  };
  const std::vector<TriggerView> views{rule("r1", "other"), rule("r2", "c1"), rule("r3", "c1")};
  // Both r2 and r3 name c1, so the answer shows that the order of the list decides. `value_or`
  // turns a failed lookup into a plain mismatch with "".
  EXPECT_EQ(find_trigger_for_source(views, "c1").value_or(""), "r2");
  // "C1" differs from the rules' source only in case and must match none of them.
  auto none = find_trigger_for_source(views, "C1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (error::IpcError{error::IpcErrorKind::Storage, std::string(kTriggerGone)}));
}

}  // namespace
}  // namespace tarn::bots::bot_connections
