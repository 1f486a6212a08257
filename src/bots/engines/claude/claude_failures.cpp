#include "bots/engines/claude/claude_failures.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tarn::bots::claude {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Lower-case pieces of what Claude Code prints for each failure, across its
// versions; the first that matches decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kKnown{{
    {"not logged in", kNotSignedIn},
    {"please run /login", kNotSignedIn},
    {"invalid api key", kNotSignedIn},
    {"oauth token has expired", kNotSignedIn},
    {"usage limit", kLimitReached},
    {"limit reached", kLimitReached},
    {"hit your limit", kLimitReached},
    {"rate limit", kLimitReached},
    {"rate_limit", kLimitReached},
    {"connection error", kOffline},
    {"unable to connect", kOffline},
    {"econnrefused", kOffline},
    {"enotfound", kOffline},
    {"eai_again", kOffline},
    {"fetch failed", kOffline},
    {"network error", kOffline},
}};

}  // namespace

std::string failure_sentence(std::string_view said) {
  const std::string text = lower(said);
  for (const auto& [piece, sentence] : kKnown) {
    if (text.find(piece) != std::string::npos) return std::string(sentence);
  }
  return std::string(said);
}

}  // namespace tarn::bots::claude
