// The JSON forms of the headless host's enrollment and webhook setup files.

#include "bots/model/host_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace tarn::bots::trigger_headless {
namespace {

namespace json = tarn_core::json;

// Turns a refused text into the reader's message and an accepted one into the word "read". A case
// that parses by mistake contains none of the expected fragments, so its check fails and the
// output shows "read".
template <typename T>
std::string failure(std::string_view text) {
  auto read = json::from_json<T>(text);
  return read ? std::string("read") : read.error().message;
}

// Used both to build the text and to check the parsed value, so the two cannot drift apart.
constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

TEST(HostRecords, AnEnrollmentReadsItsThreeMembersAndNothingElse) {
  const std::string text = std::string(R"({"version":2,"instance":")") + std::string(kId) +
                           R"(","bots":{"ops":"b","qa":"c"}})";
  auto read = json::from_json<Enrollment>(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->version, 2);  // the host, not the reader, refuses other versions
  EXPECT_EQ(read->instance, kId);
  EXPECT_EQ(read->bots.at("ops"), "b");
  EXPECT_EQ(read->bots.size(), 2u);

  // Each row pairs a text with a fragment of the message it must give. The version row with 256 is
  // one past the largest u8, 255: it has to be refused, not wrapped to 0. The row with "1" shows
  // that a quoted number is not converted either.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"version":1,"instance":"x","bots":{},"comment":"hi"})",
       "unknown field `comment`, expected one of `version`, `instance`, `bots`"},
      {R"({"version":"1","instance":"x","bots":{}})", "invalid type: string \"1\", expected u8"},
      {R"({"version":256,"instance":"x","bots":{}})", "invalid value: integer `256`, expected u8"},
      {R"({"version":1,"bots":{}})", "missing field `instance`"},
      // A bot named twice is ambiguous: refused like every repeated key of a file.
      {R"({"version":1,"instance":"x","bots":{"ops":"a","ops":"b"}})", "duplicate field `ops`"},
      {R"({"version":1,"instance":"x","bots":{"ops":1}})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    // Searching for the fragment leaves room for the position the reader adds after its message.
    // The streamed text, with its second parse, is evaluated only when the check fails.
    EXPECT_NE(failure<Enrollment>(c.text).find(c.message), std::string::npos)
        << c.text << " -> " << failure<Enrollment>(c.text);
  }
}

TEST(HostRecords, AWebhookSetupDefaultsItsOriginAndPayloadAndRefusesOtherMembers) {
  auto bare = json::from_json<WebhookSetup>(R"({"name":"Deploys","instructions":"Summarise"})");
  ASSERT_TRUE(bare) << bare.error().message;
  // An absent origin reads as the empty string, so a caller cannot tell it from an origin sent as
  // "".
  EXPECT_EQ(bare->publicOrigin, "");
  EXPECT_FALSE(bare->webhookPayload);

  auto full = json::from_json<WebhookSetup>(
      R"({"name":"n","instructions":"i","publicOrigin":"https://hooks.example","webhookPayload":)"
      R"({"filters":[{"path":"/status","op":"exists"}],"contextPaths":["/status"]}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->publicOrigin, "https://hooks.example");
  // ASSERT ends the test here when the payload is unset, because the next line dereferences it.
  ASSERT_TRUE(full->webhookPayload);
  EXPECT_EQ(full->webhookPayload->context_paths, std::vector<std::string>{"/status"});

  // The array form gives the members by position: name, then instructions. The two defaulted
  // members at the end may be left off, while `["n"]` in the cases below is refused because
  // instructions has no default.
  auto array = json::from_json<WebhookSetup>(R"(["n","i"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->instructions, "i");

  // The null row marks the limit of a default: it fills in for a member that is absent, not for
  // one sent as null.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"name":"n","instructions":"i","events":[]})",
       "unknown field `events`, expected one of `name`, `instructions`, `publicOrigin`, `webhookPayload`"},
      {R"({"name":"n","instructions":"i","publicOrigin":null})", "invalid type: null, expected a string"},
      {R"(["n"])", "invalid length 1, expected struct WebhookSetup with 4 elements"},
      {R"({"name":"n","name":"m","instructions":"i"})", "duplicate field `name`"},
      {R"({"instructions":"i"})", "missing field `name`"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(failure<WebhookSetup>(c.text).find(c.message), std::string::npos)
        << c.text << " -> " << failure<WebhookSetup>(c.text);
  }
}

}  // namespace
}  // namespace tarn::bots::trigger_headless
