// Signing out of ChatGPT while a bot's background work uses the account: the
// real sign-in, engine and memory capture against the HTTPS fake of the
// ChatGPT services.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bots/accounts/chatgpt_client.hpp"
#include "bots/accounts/chatgpt_login.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/chat/memory_capture.hpp"
#include "bots/chatgpt_host/chatgpt_tool_host.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/json.hpp"
#include "support/chatgpt_browser.hpp"
#include "support/chatgpt_fake.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots {
namespace {

using namespace std::chrono_literals;
namespace json = tarn_core::json;

// A missing or non-string member gives an empty string, so a comparison with a path simply fails.
// The request itself must be a JSON object.
std::string field(const json::Value& request, const char* name) {
  const auto* value = request.as_object()->find(name);
  return value && value->is_string() ? *value->as_string() : std::string();
}

// An absent header gives an empty string, which the wait loop in the test reads as "no token seen
// yet".
std::string authorization(const json::Value& request) {
  const auto* headers = request.as_object()->find("headers");
  const auto* value = headers ? headers->as_object()->find("authorization") : nullptr;
  return value && value->is_string() ? *value->as_string() : std::string();
}

TEST(ChatGptSignOut, EndsABackgroundCaptureFirstAndNothingGoesOutWithTheAccountAfter) {
  test_support::ChatGptFake fake;
  ASSERT_FALSE(fake.origin().empty()) << "the fake ChatGPT services did not start";
  // The catalogue answers slowly, so the capture is caught on its way to the model.
  ASSERT_TRUE(fake.set(R"({"models_delay": 5, "responses": [{"deltas": ["{\"notes\":[]}"], "repeat": true}]})"));

  const auto home = test_support::make_temp_dir("sign-out-home");
  // The callback follows the sign-in redirect itself in place of a browser, so the sign-in
  // completes without a person.
  auto login = std::make_shared<chatgpt_login::ChatGptLogin>(chatgpt_login::LoginOptions{
      .file = home / "chatgpt.json",
      .announce = {},
      .open_browser = [](const std::string& url) { (void)test_support::follow_sign_in_redirect(url); },
      .now = {},
      .sign_in_wait = 60s});
  login->start_sign_in();
  // The sign-in finishes in its own time after start_sign_in, so its phase is polled before
  // anything uses the account.
  ASSERT_TRUE(test_support::wait_for(
      [&] { return login->status().phase == chatgpt_login::ChatGptPhase::SignedIn; }, 30s));

  // A "chatgpt" bot with no model chosen, one exchange in its thread.
  const auto root = test_support::make_temp_dir("sign-out-bots") / "bots";
  const auto made = testing_support::make_bot_thread(root);
  // An assertion that fails inside a helper only leaves the helper; this check ends the test
  // before it uses a thread that was not made.
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Leaving the model unset is what makes the run ask for the catalogue, the request that the test
  // holds back.
  ASSERT_TRUE(change_bot_settings(root, made.bot, [](BotSettings& s) -> std::expected<void, std::string> {
    s.provider = "chatgpt";
    return {};
  }));
  ASSERT_TRUE(bot_conversation::append_messages(
      made.folder, {ChatMessage{.id = "q1", .author = Author::User, .text = "I live in Lisbon.", .at = 1},
                    ChatMessage{.id = "q1-reply", .author = Author::Bot, .text = "Noted.", .at = 2}}));

  // No bridge is attached, so this host offers no tools.
  auto host = std::make_shared<chatgpt_host::ChatGptToolHost>(chatgpt_host::ChatGptToolHostOptions{});
  host->attach_access(std::make_shared<ChatGptClient>(login, [] { return true; }));
  auto engine = std::make_shared<claude::ClaudeCli>(
      claude::ClaudeCliOptions{.home = std::getenv("HOME"), .bots_root = root});
  engine->attach_chatgpt(host);
  auto chat = std::make_shared<BotChat>(root, engine, std::make_shared<testing_support::PlainPrompt>());
  auto capture = std::make_shared<MemoryCapture>(engine);
  // A promise can only be moved, while a std::function needs a callable it can copy, hence the
  // shared pointer.
  auto captured = std::make_shared<std::promise<void>>();
  chat->set_capture_predicate([](const std::string&) { return true; });
  chat->set_memory_capture([capture, captured](BotChat& running, const std::string& bot, const std::string& thread) {
    // The promise is set only after capture returns, so a ready future means that the whole
    // capture has ended, not just started.
    capture->capture(running, bot, thread);
    captured->set_value();
  });
  // Four counted turns have to make exactly one capture due: with none the wait below times out,
  // and a second would call set_value again, which throws.
  for (int turn = 0; turn < 4; ++turn) chat->count_for_capture(made.bot, made.thread);

  // The capture holds the account's token in its catalogue request.
  std::string token;
  // The sign-out must not begin until the catalogue request has reached the fake, or there would
  // be nothing under way to cut.
  ASSERT_TRUE(test_support::wait_for([&] {
    for (const auto& request : fake.requests()) {
      if (field(request, "path") == "/v1/models") token = authorization(request);
    }
    return !token.empty();
  }, 30s));
  EXPECT_EQ(login->revoke_session().phase, chatgpt_login::ChatGptPhase::SignedOut);
  ASSERT_EQ(captured->get_future().wait_for(60s), std::future_status::ready) << "the capture did not end";
  // Cut by the sign-out: Tarn hung up on it while the answer was held back (for less than its own time limit).
  const auto cut = [&] { return fake.hang_ups() == std::vector<std::string>{"/v1/models"}; };
  EXPECT_TRUE(test_support::wait_for(cut, 10s)) << "the sign-out left the catalogue request to its answer";

  // The flag is set before the check in the same pass, so the revoke request is checked too. With
  // requests catalogue, revoke, other, the first may carry the token as a header but the last two
  // may not.
  bool revoked = false;
  for (const auto& request : fake.requests()) {
    const std::string path = field(request, "path");
    if (path == "/api/accounts/oauth/revoke") revoked = true;
    if (revoked) {
      EXPECT_NE(authorization(request), token) << path << " went out after the sign-out";
    }
  }
  // Without a revoke request the loop would have compared nothing and passed, so its presence is
  // checked on its own.
  EXPECT_TRUE(revoked);
}

}  // namespace
}  // namespace tarn::bots
