/*
 * Checks both key grammars from tables: each text is parsed, compared with the expected value or
 * nullopt, and each accepted text is formatted again and must come back unchanged. The
 * automatic-thread checks are separate, since they answer only yes or no.
 */
#include "bots/model/bot_session_key.hpp"

#include <gtest/gtest.h>

namespace tarn::bots::bot_bridge {
namespace {

// The owner counts as a channel only with the full prefix "ch-" and something after it: "ch-c"
// gives channel "c", "chx" is a thread id, and "ch-" alone is refused.
TEST(BotSessionKey, ParsesThreadAndChannelKeysAndRefusesTheRest) {
  const struct {
    std::string_view text;
    std::optional<BotSessionRef> parsed;
  } cases[] = {
      {"bot:a:t", BotSessionRef{"a", "t", false}},
      {"bot:a:ch-c", BotSessionRef{"a", "c", true}},
      {"bot:a:chx", BotSessionRef{"a", "chx", false}},
      {"bot:a:ch-", std::nullopt},
      {"bot::t", std::nullopt},
      {"bot:a:", std::nullopt},
      {"bot:a:b:c", std::nullopt},
      {"bot:", std::nullopt},
      {"channel:x", std::nullopt},
      {"2f0c5b9e-agent-session", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bot_session_key(c.text), c.parsed) << c.text;
    // Refused texts have no value to format, so the way back is checked for accepted keys only.
    if (c.parsed) {
      EXPECT_EQ(fmt_bot_session_key(*c.parsed), c.text);
    }
  }
  EXPECT_EQ(owner_text({"a", "c", true}), "ch-c");
  EXPECT_EQ(owner_text({"a", "t", false}), "t");
}

// The same text "bot:a:ch-c" that is a channel session above is a thread here, with "ch-" kept in
// its id.
TEST(BotSessionKey, ParsesConversationKeys) {
  const struct {
    std::string_view text;
    std::optional<ConversationKey> parsed;
  } cases[] = {
      {"bot:a:t", ConversationKey{"a", "t", false}},
      {"bot:a:ch-c", ConversationKey{"a", "ch-c", false}},
      {"channel:c", ConversationKey{"", "c", true}},
      {"channel:", std::nullopt},
      {"channel:a:b", std::nullopt},
      {"bot:a", std::nullopt},
      {"bot:a:b:c", std::nullopt},
      {"team:a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_conversation_key(c.text), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(fmt_conversation_key(*c.parsed), c.text);
    }
  }
}

TEST(BotSessionKey, RecognisesAutomaticThreadsOnly) {
  const std::string hex(32, 'a');
  EXPECT_TRUE(is_automatic_thread_id("auto-" + hex));
  EXPECT_TRUE(is_automatic_thread_id("auto-0123456789abcdef0123456789abcdef"));
  // One upper-case digit, then 31 and 33 digits: case and length are both strict.
  EXPECT_FALSE(is_automatic_thread_id("auto-" + std::string(31, 'a') + "A"));
  EXPECT_FALSE(is_automatic_thread_id("auto-" + std::string(31, 'a')));
  EXPECT_FALSE(is_automatic_thread_id("auto-" + std::string(33, 'a')));
  EXPECT_FALSE(is_automatic_thread_id("autx-" + hex));
  EXPECT_TRUE(session_is_automatic({"a", "auto-" + hex, false}));
  // The id has the automatic form, but the channel flag alone decides against it.
  EXPECT_FALSE(session_is_automatic({"a", "auto-" + hex, true}));
}

}  // namespace
}  // namespace tarn::bots::bot_bridge
