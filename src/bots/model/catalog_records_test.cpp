/*
 * Pins the stored form of the connector settings as exact text. Most cases pass a document through
 * round_trip(), which reads it and writes it again, or through failure(), which returns the error
 * message of a document that must not be read. Expected texts spell out member order, filled-in
 * defaults and nulls, so a change to a mapping shows here as a changed string. The last cases
 * cover the printed forms and the array form of a single record.
 */
#include "bots/model/catalog_records.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/json_record.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

// On a failed read the expectation records the message and an empty string is returned, so the
// caller's comparison fails as well and the missing value is never dereferenced.
std::string round_trip(const std::string& text) {
  auto saved = json::from_json<Saved>(text);
  EXPECT_TRUE(saved.has_value()) << text << ": " << (saved ? "" : saved.error().message);
  return saved ? json::to_json(*saved) : std::string();
}

// The mirror of round_trip(): a document that reads without error fails the expectation and yields
// an empty message, in which the caller's search text is not found.
std::string failure(const std::string& text) {
  auto saved = json::from_json<Saved>(text);
  EXPECT_FALSE(saved.has_value()) << text;
  return saved ? std::string() : saved.error().message;
}

TEST(CatalogRecords, EmptyFormsReadAsTheEmptyDocument) {
  // "[[],[]]" is the array form of the document: first the accounts, then the assignments.
  for (const char* text : {"{}", "[]", "[[],[]]"}) {
    EXPECT_EQ(round_trip(text), R"({"accounts":[],"assignments":[]})") << text;
  }
  // A missing list is filled in, but null is not taken for an empty one.
  EXPECT_NE(failure(R"({"accounts":null})").find("invalid type: null"), std::string::npos);
}

TEST(CatalogRecords, RepositoryDefaultsAndOrderAreWrittenBack) {
  // The members arrive out of order and are written in mapping order. 18446744073709551615 is 2^64
  // - 1, the largest std::uint64_t, so any detour through a signed or floating type would change
  // it. The null `official` vanishes, while the missing `repository` of "p" comes back as null.
  EXPECT_EQ(round_trip(R"({"assignments":[{"owner":"o","account_id":"a","repository":{"label":"x/y","installation":1,)"
                       R"("repository":18446744073709551615,"official":null}},{"owner":"p","account_id":"a"}]})"),
            R"({"accounts":[],"assignments":[{"owner":"o","account_id":"a","repository":{"installation":1,)"
            R"("repository":18446744073709551615,"label":"x/y","can_comment":true,"webhook_generation":""}},)"
            R"({"owner":"p","account_id":"a","repository":null}]})");
  // With values present, `official` takes its place between label and can_comment, and the
  // explicit false is not overwritten by the default of true.
  EXPECT_EQ(round_trip(R"({"assignments":[{"owner":"o","account_id":"a","repository":{"installation":1,"repository":2,)"
                       R"("label":"x/y","can_comment":false,"official":{"origin":"https://b/","generation":"g",)"
                       R"("token":"t"}}}]})"),
            R"({"accounts":[],"assignments":[{"owner":"o","account_id":"a","repository":{"installation":1,)"
            R"("repository":2,"label":"x/y","official":{"origin":"https://b/","generation":"g","token":"t"},)"
            R"("can_comment":false,"webhook_generation":""}}]})");
  // A negative id is refused instead of wrapping round to a large unsigned number.
  EXPECT_NE(failure(R"({"assignments":[{"owner":"o","account_id":"a","repository":{"installation":-1,)"
                    R"("repository":2,"label":"x"}}]})")
                .find("invalid value: integer `-1`, expected u64"),
            std::string::npos);
}

TEST(CatalogRecords, SecretsAreTaggedByKindWithEveryMemberWritten) {
  // In the first secret "client_id" stands before "kind", so the reader must find the tag wherever
  // it is in the object before it can choose the alternative.
  const std::string accounts =
      R"({"accounts":[{"id":"i1","label":"L","provider":"github","version":"v","secret":)"
      R"({"client_id":"c","kind":"github","access_token":"a"}},)"
      R"({"id":"i2","label":"M","provider":"linear","version":"v","secret":{"kind":"officialmcp","grant":)"
      R"({"app":"linear","access_token":"a","client_id":"c"}}},)"
      R"({"id":"i3","label":"N","provider":"github","version":"v","secret":{"kind":"githubofficial",)"
      R"("origin":"https://b/","token":"t"}}]})";
  EXPECT_EQ(round_trip(accounts),
            R"({"accounts":[{"id":"i1","label":"L","provider":"github","version":"v","secret":{"kind":"github",)"
            R"("client_id":"c","access_token":"a","refresh_token":null,"refresh_expires_at":null,"expires_at":null}},)"
            R"({"id":"i2","label":"M","provider":"linear","version":"v","secret":{"kind":"officialmcp","grant":)"
            R"({"app":"linear","access_token":"a","expires_at":null,"client_id":"c","refresh_token":null}}},)"
            R"({"id":"i3","label":"N","provider":"github","version":"v","secret":{"kind":"githubofficial",)"
            R"("origin":"https://b/","token":"t"}}],"assignments":[]})");
  // Without the tag the error is about "kind", although "token" on its own would fit one of the
  // kinds.
  EXPECT_NE(failure(R"({"accounts":[{"id":"i","label":"L","provider":"github","version":"v","secret":{"token":"t"}}]})")
                .find("missing field `kind`"),
            std::string::npos);
  EXPECT_NE(failure(R"({"accounts":[{"id":"i","label":"L","provider":"github","secret":{"kind":"githubofficial",)"
                    R"("origin":"o","token":"t"}}]})")
                .find("missing field `version`"),
            std::string::npos);
  // The message lists the accepted kinds in the order of the variant's alternatives.
  EXPECT_NE(failure(R"({"accounts":[{"id":"i","label":"L","provider":"github","version":"v","secret":{"kind":"gh"}}]})")
                .find("unknown variant `gh`, expected one of `github`, `officialmcp`, `githubofficial`"),
            std::string::npos);
  // A repeated member is an error; neither the first nor the last one wins.
  EXPECT_NE(failure(R"({"accounts":[],"accounts":[]})").find("duplicate field `accounts`"), std::string::npos);
}

TEST(CatalogRecords, PrintedFormsHideCredentials) {
  std::ostringstream out;
  // Both records print into one stream, so each search below covers both outputs. The first looks
  // for just a part of the token, which also catches a shortened print.
  PrintTo(Secret{GithubOfficialSecret{.origin = "https://b/", .token = "very-secret-token"}}, &out);
  PrintTo(OfficialScope{.origin = "https://b/", .generation = "g", .token = "grant-secret"}, &out);
  EXPECT_EQ(out.str().find("secret-token"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("grant-secret"), std::string::npos) << out.str();
}

TEST(CatalogRecords, EventGrantReadsAsFiveElements) {
  auto grant = json::from_json<GitEventGrant>(R"(["a","s","g",7,"n"])");
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(json::to_json(*grant), R"({"account_id":"a","selector":"s","generation":"g","repository":7,"name":"n"})");
  // One element short: the name is not filled in, since GitEventGrant has no defaults.
  auto short_form = json::from_json<GitEventGrant>(R"(["a","s","g",7])");
  ASSERT_FALSE(short_form.has_value());
  EXPECT_NE(short_form.error().message.find("invalid length 4, expected struct GitEventGrant with 5 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn::bots
