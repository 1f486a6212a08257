/*
 * Decides which command patterns a bot may be granted, and whether a command falls under one of
 * them. On the granting side, patterns pass validate_pattern before allow_patterns hands them to
 * the bot's settings file. On the using side, check_command_syntax screens the characters of a
 * command and find_allowed_pattern looks for a match; these are separate calls, and matching
 * itself pays no heed to shell syntax. The granting rules run again at match time, so being stored
 * is not enough for a pattern to count. No list is kept in memory between calls.
 */
#include "bots/store/command_patterns.hpp"

#include <algorithm>
#include <array>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

namespace text = tarn_core::text;
using PatternRefusal = std::unexpected<std::string>;

// Programs that run whatever command they are given: shells, the ways to
// run as someone else, and the runners whose arguments name the program they
// start (with a limit, a priority, a lock, a namespace, under a tracer …).
constexpr auto kLaunchers = std::to_array<std::string_view>({
    "sh", "bash", "zsh", "fish", "dash", "ksh", "csh", "tcsh", "ash", "mksh", "rbash", "sudo", "su", "doas",
    "runuser", "pkexec", "sg", "setpriv", "env", "eval", "exec", "xargs", "nohup", "command", "timeout", "nice",
    "ionice", "setsid", "unshare", "nsenter", "chroot", "stdbuf", "chrt", "taskset", "flock", "time", "watch",
    "strace", "ltrace", "gdb", "valgrind", "prlimit", "numactl", "setarch", "linux32", "linux64", "fakeroot",
    "script", "parallel", "busybox", "toybox", "systemd-run", "bwrap", "firejail", "xvfb-run", "dbus-run-session",
    "ssh-agent"});
// Interpreters and package runners: unless a fixed script or module comes
// first ("python3 manage.py *"), a wildcard can hold program text ("-c …",
// "-e …") or the name of any program, so such a pattern frees every command.
constexpr auto kInterpreters = std::to_array<std::string_view>({
    "node", "nodejs", "deno", "bun", "perl", "ruby", "php", "lua", "luajit", "tclsh", "wish", "expect", "pwsh",
    "powershell", "osascript", "rscript", "awk", "gawk", "mawk", "npx", "bunx", "pnpx", "uvx"});
constexpr auto kInterpreterFamilies = std::to_array<std::string_view>({"python", "pypy"});  // python3, python3.12 …

// kSyntaxRefusal spells out the same characters for its reader, so a change to this set needs the
// same change in the message.
constexpr std::string_view kShellCharacters = ";&|<>$`(){}\\!";
constexpr std::string_view kSyntaxRefusal =
    "O comando tem algo que um shell leria como outro comando (; & | < > $ ` ( ) { } \\ !) ou uma quebra de linha. "
    "Use só o programa e os argumentos.";

// Returning std::unexpected, not a full result, lets one helper end functions whose value is a
// string and functions whose value is a list.
PatternRefusal pattern_refusal(std::string_view detail) { return PatternRefusal(std::string(kPatternRefusal) + std::string(detail)); }

PatternRefusal quoted_pattern_refusal(std::string_view pattern, std::string_view reason) {
  return pattern_refusal("\"" + std::string(pattern) + "\" " + std::string(reason));
}

// The words of a pattern, split at Unicode white space.
std::vector<std::string_view> pattern_words(std::string_view pattern) {
  // The views point into the pattern's own text, so they are valid only as long as that text is.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < pattern.size()) {
    // next_code_point moves at past the character, so its beginning is kept first. In "git log"
    // the space begins at 3 while at is already 4, and the word is cut as bytes 0 to 2.
    const std::size_t here = at;
    const char32_t c = text::next_code_point(pattern, at);
    if (text::is_unicode_space(c)) {
      if (start != std::string_view::npos) words.push_back(pattern.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // The last word has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(pattern.substr(start));
  return words;
}

bool holds_control_character(std::string_view value) {
  std::size_t at = 0;
  while (at < value.size()) {
    // Decoding whole code points also finds controls outside ASCII, such as U+0085, which takes
    // two bytes in UTF-8.
    if (text::is_control(text::next_code_point(value, at))) return true;
  }
  return false;
}

// Reduces the first word to a lower-case name without its folder, with either slash as separator,
// so "/usr/bin/Sudo" is looked up as "sudo".
std::string pattern_program_name(std::string_view first_word) {
  const std::size_t slash = first_word.find_last_of("/\\");
  return text::lower_text(slash == std::string_view::npos ? first_word : first_word.substr(slash + 1));
}

bool is_interpreter(const std::string& program) {
  if (std::ranges::find(kInterpreters, program) != kInterpreters.end()) return true;
  return std::ranges::any_of(kInterpreterFamilies, [&](std::string_view family) {
    // "python3.12" leaves "3.12" and belongs to the family. Plain "python" leaves nothing, which
    // all_of accepts, while "python-config" leaves other characters and does not belong.
    return program.starts_with(family) &&
           std::all_of(program.begin() + static_cast<std::ptrdiff_t>(family.size()), program.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  });
}

// Whether an interpreter's pattern lets a wildcard choose what it runs: any
// wildcard counts unless the first argument is a fixed script ("node app.js *")
// or, for Python, a fixed "-m module".
bool leaves_program_free(const std::string& program, const std::vector<std::string_view>& words) {
  const auto wild = [](std::string_view word) { return word.find('*') != std::string_view::npos; };
  // Without a wildcard the pattern stands for one exact command, so nothing is left to choose.
  if (std::ranges::none_of(words, wild)) return false;
  // "perl -e print *" does not pass here: its first argument is an option, so the fixed word after
  // it does not help.
  if (words.size() > 1 && !words[1].starts_with('-') && !wild(words[1])) return false;
  // The caller has already found program to be an interpreter, so one that is missing from
  // kInterpreters must come from a versioned family. Adding "python" to that list would take away
  // its "-m module" exception.
  const bool python = std::ranges::find(kInterpreters, program) == kInterpreters.end();
  return !(python && words.size() > 2 && words[1] == "-m" && !wild(words[2]));
}

}  // namespace

// Compares whole names exactly, so the caller passes the name in lower case and without a folder.
bool is_launcher(std::string_view program) { return std::ranges::find(kLaunchers, program) != kLaunchers.end(); }

// Trimming comes first, so white space at the ends does not count toward the length, and emptiness
// is ruled out before the first word is read. The first rule that fails gives the answer.
std::expected<std::string, std::string> validate_pattern(std::string_view given) {
  const std::string_view pattern = text::trim_unicode(given);
  if (pattern.empty()) return pattern_refusal("a pattern is empty");
  if (text::char_count(pattern) > kMaxPatternChars) return quoted_pattern_refusal(pattern, "is longer than 200 characters");
  if (holds_control_character(pattern) || pattern.find_first_of("()") != std::string_view::npos) {
    return quoted_pattern_refusal(pattern, "has a line break or a parenthesis");
  }
  const auto words = pattern_words(pattern);
  // A trimmed pattern that is not empty has a first word, so front() is valid. A star anywhere in
  // that word is refused, as in "git* log", because the program would no longer be fixed.
  if (words.front().find('*') != std::string_view::npos) {
    return quoted_pattern_refusal(pattern, "must start with the program, not a wildcard");
  }
  const std::string program = pattern_program_name(words.front());
  const bool launcher = is_launcher(program);
  // A launcher is refused even without a wildcard, so "env" alone fails. "node" alone passes,
  // since an interpreter is refused only when its program is left free.
  if (launcher || (is_interpreter(program) && leaves_program_free(program, words))) {
    return quoted_pattern_refusal(pattern, "runs any command it is given, so it would allow everything");
  }
  // Case and inner spaces are stored as given; the lower-case name served only the lookup.
  return std::string(pattern);
}

std::expected<std::vector<std::string>, std::string> check_command_patterns(std::span<const std::string> patterns) {
  std::vector<std::string> checked;
  checked.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    auto valid = validate_pattern(pattern);
    // The first refusal discards what was checked so far, so the caller gets the whole list or
    // none of it.
    if (!valid) return std::unexpected(std::move(valid.error()));
    checked.push_back(std::move(*valid));
  }
  if (checked.empty()) return pattern_refusal("no pattern was given");
  return checked;
}

std::expected<std::vector<std::string>, std::string> allowed_patterns(const std::filesystem::path& root,
                                                                      std::string_view id) {
  auto folder = existing_bot_dir(root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return std::move(settings->commands);
}

std::expected<std::vector<std::string>, std::string> allow_patterns(const std::filesystem::path& root,
                                                                    std::string_view id,
                                                                    std::span<const std::string> patterns) {
  // Checking comes before the bot is looked up or its file touched, so one bad pattern keeps the
  // good ones beside it from being stored.
  auto checked = check_command_patterns(patterns);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto left_out = append_command_patterns(root, id, *checked);
  if (!left_out) return std::unexpected(std::move(left_out.error()));
  if (!left_out->empty()) {
    // What was stored stays stored; the refusal says exactly which patterns were not.
    std::string names;
    for (const std::string& pattern : *left_out) {
      // The first name opens with a quote, later ones with a comma, a space and a quote, which
      // gives "npm *", "make *".
      names += names.empty() ? "\"" : ", \"";
      names += pattern + "\"";
    }
    return pattern_refusal("a bot can have up to 50 patterns, so these were not added: " + names);
  }
  // Read back from the bot's file, so the answer also holds the patterns granted earlier.
  return allowed_patterns(root, id);
}

std::expected<std::vector<std::string>, std::string> disallow_pattern(const std::filesystem::path& root,
                                                                      std::string_view id, std::string_view pattern) {
  // The given text is not validated, so a stored pattern that the rules now refuse can still be
  // taken back.
  auto listed = allowed_patterns(root, id);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (std::ranges::find(*listed, pattern) == listed->end()) return pattern_refusal("the bot has no such pattern");
  if (auto removed = remove_command_pattern(root, id, pattern); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return allowed_patterns(root, id);
}

std::optional<std::string> check_command_syntax(std::string_view command) {
  if (command.find_first_of(kShellCharacters) != std::string_view::npos || holds_control_character(command)) {
    return std::string(kSyntaxRefusal);
  }
  return std::nullopt;
}

bool command_matches(std::string_view pattern, std::string_view command) {
  // "npm run *" also allows the program without arguments: "npm run".
  if (pattern.ends_with(" *")) {
    // The general match would ask for the space as well, since "npm run *" splits into "npm run "
    // and an empty piece. The shortcut applies only when the final star is the only one.
    const std::string_view bare = pattern.substr(0, pattern.size() - 2);
    if (bare.find('*') == std::string_view::npos && command == bare) return true;
  }
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The body moves start past the star before the loop searches again. "run x*y*z" gives "run x",
  // "y" and "z", one more piece than there are stars.
  for (std::size_t star = pattern.find('*'); star != std::string_view::npos; star = pattern.find('*', start)) {
    pieces.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  pieces.push_back(pattern.substr(start));
  if (pieces.size() == 1) return command == pattern;
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  // The length test keeps the two ends from sharing characters and the subtraction below from
  // wrapping around. For "ab*ba" and "aba" it finds 3 < 4 and refuses, although each end fits by
  // itself.
  if (command.size() < first.size() + last.size() || !command.starts_with(first) || !command.ends_with(last)) {
    return false;
  }
  std::string_view middle = command.substr(first.size(), command.size() - first.size() - last.size());
  // Taking the earliest place for a piece leaves the most text for the next, so no backtracking is
  // needed. For "run x*y*z" and "run xAyBz" the middle is "AyB": y is found at 1 and "B" remains.
  // Two stars in a row give an empty piece, which is found at 0 and removes nothing.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = middle.find(pieces[i]);
    if (found == std::string_view::npos) return false;
    middle.remove_prefix(found + pieces[i].size());
  }
  return true;
}

std::optional<std::string> find_allowed_pattern(std::span<const std::string> patterns, std::string_view command) {
  // A match that the rules refuse does not end the search, as a later pattern may still allow the
  // command.
  for (const std::string& pattern : patterns) {
    // A pattern stored before a rule refused it grants nothing.
    if (command_matches(pattern, command) && validate_pattern(pattern)) return pattern;
  }
  return std::nullopt;
}

}  // namespace tarn::bots
