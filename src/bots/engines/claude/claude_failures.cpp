#include "bots/engines/claude/claude_failures.hpp"

#include <fmt/format.h>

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

std::string not_started_sentence(std::string_view program, std::string_view error_tail, bool in_view) {
  std::string_view said = error_tail;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.remove_suffix(1);
  if (const std::size_t end = said.rfind('\n'); end != std::string_view::npos) said.remove_prefix(end + 1);
  const std::string where = in_view ? " in the bot's view of this computer" : "";
  if (said.empty()) return fmt::format("Claude Code ({}) could not start{} and said nothing", program, where);
  return fmt::format("Claude Code ({}) could not start{}: {}", program, where, said);
}

}  // namespace tarn::bots::claude
