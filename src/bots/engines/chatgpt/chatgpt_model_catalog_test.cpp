/*
 * Runs the catalogue code against the suite's shared HTTPS fake and compares whole results, down
 * to the exact sentences. The tests script an answer first and then call chatgpt_model_catalog
 * with a FixedAccess, or request_models directly where only the size limit matters. Requests pile
 * up in the fake across tests, so checks on them look at the newest one or compare counts.
 */
#include "bots/engines/chatgpt/chatgpt_model_catalog.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bots/engines/chatgpt/chatgpt_engine_test_support.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

using ChatGptModelCatalog = ChatGptFakeSuite;

TEST_F(ChatGptModelCatalog, ListedModelsAreKeptOnceInTheServicesOrder) {
  // The entries go through the filters in turn: wrong visibility, none at all, a blank name, a
  // good entry, a repeat, a blank description, a blank slug and a slug that is not a string. Two
  // options remain.
  script(R"({"models": [
    {"slug": "hidden", "display_name": "Hidden", "visibility": "hide"},
    {"slug": "no-visibility", "display_name": "None"},
    {"slug": " gpt-a ", "display_name": "  ", "visibility": "list"},
    {"slug": "gpt-a", "display_name": " A ", "description": " Fast. ", "visibility": "list"},
    {"slug": "gpt-a ", "display_name": "A again", "visibility": "list"},
    {"slug": "gpt-b", "display_name": "B", "description": "  ", "visibility": "list"},
    {"slug": "  ", "display_name": "Blank", "visibility": "list"},
    {"slug": 5, "display_name": "Number", "visibility": "list"}]})");
  FixedAccess access;
  const auto catalog = chatgpt_model_catalog(access);
  // The third entry has the slug gpt-a but a blank name, so the fourth one supplies "A"; "A again"
  // comes after it and is dropped as a repeat. The blank description of gpt-b becomes no
  // description.
  EXPECT_EQ(catalog, (BotModelCatalog{.models = {{"gpt-a", "A", "Fast."}, {"gpt-b", "B", std::nullopt}},
                                      .state = ModelCatalogState::Ready,
                                      .detail = std::nullopt}));
  const auto all = fake_->requests();
  // The last request recorded is the one the call above has just made.
  const auto& headers = *all.back().as_object()->find("headers")->as_object();
  EXPECT_EQ(*headers.find("authorization")->as_string(), "Bearer test-access-token");
  EXPECT_EQ(*headers.find("accept")->as_string(), "application/json");

  script(R"({"models": []})");
  // An empty array is a valid answer: the state is Ready with no models, not Unavailable.
  EXPECT_EQ(chatgpt_model_catalog(access), (BotModelCatalog{.models = {}, .state = ModelCatalogState::Ready, .detail = {}}));
}

TEST_F(ChatGptModelCatalog, EveryFailureIsAStateWithItsSentence) {
  struct Case {
    const char* name;
    std::string settings;
    std::optional<ChatGptAccessFailure> failure;
    ModelCatalogState state;
    std::string detail;
  };
  // One byte over kMaxCatalogBytes (4194304). The text is not JSON either, so the expected
  // sentence also shows that size is judged before parsing.
  const std::string huge = std::string(4194305, 'x');
  const Case cases[] = {
      {"signed out", "{}", ChatGptAccessFailure{ModelCatalogState::SignedOut, "Sign in to ChatGPT first."},
       ModelCatalogState::SignedOut, "Sign in to ChatGPT first."},
      {"a 401 with a kept id", R"({"models_answer": {"status": 401, "request_id": "req_abc", "body": "{}"}})",
       std::nullopt, ModelCatalogState::Unavailable,
       "The ChatGPT account no longer authorizes Tarn. Sign in again in Settings. (HTTP 401, request req_abc)"},
      {"a 401 without an acceptable id", R"({"models_answer": {"status": 401, "request_id": "req-abc", "body": "{}"}})",
       std::nullopt, ModelCatalogState::Unavailable,
       "The ChatGPT account no longer authorizes Tarn. Sign in again in Settings. (HTTP 401)"},
      {"no models array", R"({"models_answer": {"status": 200, "request_id": "req_m", "body": {"data": []}}})",
       std::nullopt, ModelCatalogState::Unavailable,
       "ChatGPT did not return the account's model catalog. (request req_m)"},
      {"not JSON", R"({"models_answer": {"status": 200, "body": "<html>"}})", std::nullopt,
       ModelCatalogState::Unavailable, "ChatGPT returned an unreadable model catalog."},
      {"over 4 MiB", R"({"models_answer": {"status": 200, "request_id": "req_big", "body": ")" + huge + R"("}})",
       std::nullopt, ModelCatalogState::Unavailable,
       "The ChatGPT model catalog exceeded Tarn's 4 MiB limit. (request req_big)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.settings);
    // A fresh access for each case keeps one case's failure from reaching the next. In the
    // signed-out case the failure comes back in place of a token, so no answer needs scripting.
    FixedAccess access;
    access.failure = c.failure;
    const auto catalog = chatgpt_model_catalog(access);
    EXPECT_TRUE(catalog.models.empty());
    EXPECT_EQ(catalog.state, c.state);
    EXPECT_EQ(catalog.detail, c.detail);
  }

  FixedAccess off;
  off.plan_on = false;
  // The cases above have already sent requests to this path, so the check is that the count stays
  // the same, not that it is zero.
  const auto before = sent("/v1/models").size();
  EXPECT_EQ(chatgpt_model_catalog(off),
            (BotModelCatalog{.models = {},
                             .state = ModelCatalogState::Disabled,
                             .detail = "Turn on ChatGPT plan usage in Settings → Bots & accounts."}));
  EXPECT_EQ(sent("/v1/models").size(), before) << "no request is made";
}

TEST_F(ChatGptModelCatalog, ABodyOfExactly4MiBIsRead) {
  // A 4 MiB answer that holds a valid catalogue: the padding sits in a description.
  const std::string head = R"({"models":[{"slug":"a","display_name":"A","visibility":"list","description":")";
  const std::string tail = R"("}]})";
  // The filler takes what head and tail leave over, so the three parts add up to exactly 4194304
  // bytes.
  const std::string body = head + std::string(kMaxCatalogBytes - head.size() - tail.size(), 'd') + tail;
  std::string settings = R"({"models_answer": {"status": 200, "body": )";
  // write_string adds the body to the settings as a quoted, escaped JSON string; the "}}" that
  // follows closes the inner and the outer object.
  tarn_core::json::write_string(settings, body);
  script(settings + "}}");
  FixedAccess access;
  const auto exact = request_models(ChatGptToken(access.token));
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_EQ(exact->size(), 1u);
  std::string over = R"({"models_answer": {"status": 200, "body": )";
  // A trailing space leaves the JSON valid, so the one extra byte is the sole reason for the
  // refusal. The script sets no request id, and the expected sentence has none.
  tarn_core::json::write_string(over, body + " ");
  script(over + "}}");
  const auto longer = request_models(ChatGptToken(access.token));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), "The ChatGPT model catalog exceeded Tarn's 4 MiB limit.");
}

}  // namespace
}  // namespace tarn::bots::chatgpt_engine
