#pragma once
// Claude Code's own words for a failed turn ("Not logged in · Please run
// /login") name steps that cannot be taken in a chat; the known failures are
// said as what the person does next.

#include <string>
#include <string_view>

namespace tarn::bots::claude {

inline constexpr std::string_view kNotSignedIn =
    "Claude Code is not signed in: run `claude` once in a terminal to sign in";
inline constexpr std::string_view kNotInstalled =
    "Claude Code is not installed: install it so that `claude` is on Tarn's PATH, then retry";
inline constexpr std::string_view kOffline =
    "Claude Code could not reach its service: check the network connection, then retry";
inline constexpr std::string_view kLimitReached =
    "Claude Code has reached its usage limit: retry once the limit resets";

/// The sentence for a failure Claude Code reported in `said`; any other text as it is.
std::string failure_sentence(std::string_view said);

/// Why the engine `program` never started a turn, from the end of what it
/// wrote to its standard error (`error_tail`, its last line said), in the
/// bot's view of this computer when `in_view`.
std::string not_started_sentence(std::string_view program, std::string_view error_tail, bool in_view);

}  // namespace tarn::bots::claude
