#include "bots/engines/claude/claude_failures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::bots::claude {
namespace {

TEST(ClaudeFailures, KnownFailuresSayWhatToDoAndOthersStayAsSaid) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"Not logged in · Please run /login", kNotSignedIn},
      {"Invalid API key · Please run /login", kNotSignedIn},
      {"OAuth token has expired. Please obtain a new token or refresh your existing token.", kNotSignedIn},
      {"Claude AI usage limit reached|1767000000", kLimitReached},
      {"5-hour limit reached ∙ resets 3pm", kLimitReached},
      {"API Error: 429 {\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\"}}", kLimitReached},
      {"API Error: Connection error.", kOffline},
      {"API Error: Unable to connect to API (ECONNREFUSED)", kOffline},
      {"getaddrinfo ENOTFOUND api.example", kOffline},
      {"Claude did not answer.", "Claude did not answer."},
      {"The model refused: too long", "The model refused: too long"},
      {"", ""},
  };
  for (const auto& [said, sentence] : cases) EXPECT_EQ(failure_sentence(said), sentence) << said;
}

}  // namespace
}  // namespace tarn::bots::claude
