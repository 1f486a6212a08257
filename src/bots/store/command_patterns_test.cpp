/*
 * Tests the pattern rules, the matching and the bot's stored list, from plain text functions up to
 * bot.json in a temporary folder. Tables pair an input with its exact answer, so the wording of a
 * refusal is checked as closely as the decision. The tests that store patterns begin with a new
 * PatternBot and make several calls on it in a row. Their expected lists build on the calls
 * before, so moving or removing one call changes what the later ones should see.
 */
#include "bots/store/command_patterns.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;

// These three repeat reasons that validate_pattern writes inline, so a change of wording there has
// to be made here as well.
constexpr std::string_view kLauncherReason = "runs any command it is given, so it would allow everything";
constexpr std::string_view kWildcardReason = "must start with the program, not a wildcard";
constexpr std::string_view kLineBreakReason = "has a line break or a parenthesis";

// Puts the refusal together in the same order as the code: common prefix, pattern in quotes,
// reason. A caller passes the pattern as it reads after trimming, since that is the form the
// refusal quotes.
std::string pattern_refusal_text(std::string_view pattern, std::string_view reason) {
  return std::string(kPatternRefusal) + "\"" + std::string(pattern) + "\" " + std::string(reason);
}

TEST(CommandPatterns, EachRuleRefusesWithItsTextAndTheRestPassTrimmed) {
  // "make " has 5 characters, so 195 more reach the limit of 200, which still passes. One further
  // x makes 201 and is refused.
  const std::string at_limit = "make " + std::string(kMaxPatternChars - 5, 'x');
  const std::string over = at_limit + "x";
  struct Case {
    std::string given;
    std::string answer;  // the stored pattern, or the pattern_refusal_text
    // Tells which side of the result answer belongs to, since a stored pattern and a refusal are
    // both plain strings.
    bool ok;
  };
  // shellcheck, nohupx and envsubst begin with a launcher's name and pass because whole names are
  // compared. The tab and U+0085 are refused as control characters, under the line break text.
  // "busybox ls *" is refused while "npx prettier *" passes: a fixed first argument clears an
  // interpreter but not a launcher. "python3 -V" and "node" pass because they hold no wildcard.
  const std::vector<Case> cases = {
      {"  git status  ", "git status", true},
      {"git log *", "git log *", true},
      {"npm run *", "npm run *", true},
      {"shellcheck *", "shellcheck *", true},
      {"nohupx *", "nohupx *", true},
      {"envsubst", "envsubst", true},
      {"python3 scripts/check.py *", "python3 scripts/check.py *", true},
      {"node", "node", true},
      {at_limit, at_limit, true},
      {"   ", std::string(kPatternRefusal) + "a pattern is empty", false},
      {over, pattern_refusal_text(over, "is longer than 200 characters"), false},
      {"git\tstatus", pattern_refusal_text("git\tstatus", kLineBreakReason), false},
      {"make (all)", pattern_refusal_text("make (all)", kLineBreakReason), false},
      {"git log\xC2\x85x", pattern_refusal_text("git log\xC2\x85x", kLineBreakReason), false},
      {"*", pattern_refusal_text("*", kWildcardReason), false},
      {"* --help", pattern_refusal_text("* --help", kWildcardReason), false},
      {"git* log", pattern_refusal_text("git* log", kWildcardReason), false},
      {"./*.sh", pattern_refusal_text("./*.sh", kWildcardReason), false},
      {"sudo apt *", pattern_refusal_text("sudo apt *", kLauncherReason), false},
      {"/usr/bin/Sudo -n", pattern_refusal_text("/usr/bin/Sudo -n", kLauncherReason), false},
      {"BASH -c *", pattern_refusal_text("BASH -c *", kLauncherReason), false},
      {"C:\\tools\\env", pattern_refusal_text("C:\\tools\\env", kLauncherReason), false},
      {"./scripts/env", pattern_refusal_text("./scripts/env", kLauncherReason), false},
      {"/bin/SH -x", pattern_refusal_text("/bin/SH -x", kLauncherReason), false},
      // An interpreter whose first argument is free runs any program text.
      {"python3 *", pattern_refusal_text("python3 *", kLauncherReason), false},
      {"python3.12 *.py", pattern_refusal_text("python3.12 *.py", kLauncherReason), false},
      {"/usr/bin/node *", pattern_refusal_text("/usr/bin/node *", kLauncherReason), false},
      {"perl *", pattern_refusal_text("perl *", kLauncherReason), false},
      // Program text or a free script after an option is as free.
      {"python3 -c *", pattern_refusal_text("python3 -c *", kLauncherReason), false},
      {"python3 -u *", pattern_refusal_text("python3 -u *", kLauncherReason), false},
      {"python3 -m *", pattern_refusal_text("python3 -m *", kLauncherReason), false},
      {"node -e *", pattern_refusal_text("node -e *", kLauncherReason), false},
      {"perl -e print *", pattern_refusal_text("perl -e print *", kLauncherReason), false},
      {"npx *", pattern_refusal_text("npx *", kLauncherReason), false},
      {"python3 -m pytest *", "python3 -m pytest *", true},
      {"node app.js *", "node app.js *", true},
      {"npx prettier *", "npx prettier *", true},
      {"python3 -V", "python3 -V", true},
      // Runners start the program their arguments name.
      {"timeout *", pattern_refusal_text("timeout *", kLauncherReason), false},
      {"nice -n 5 *", pattern_refusal_text("nice -n 5 *", kLauncherReason), false},
      {"ionice *", pattern_refusal_text("ionice *", kLauncherReason), false},
      {"setsid *", pattern_refusal_text("setsid *", kLauncherReason), false},
      {"unshare *", pattern_refusal_text("unshare *", kLauncherReason), false},
      {"stdbuf -oL *", pattern_refusal_text("stdbuf -oL *", kLauncherReason), false},
      {"chrt *", pattern_refusal_text("chrt *", kLauncherReason), false},
      {"taskset *", pattern_refusal_text("taskset *", kLauncherReason), false},
      {"flock *", pattern_refusal_text("flock *", kLauncherReason), false},
      {"/usr/bin/time *", pattern_refusal_text("/usr/bin/time *", kLauncherReason), false},
      {"watch *", pattern_refusal_text("watch *", kLauncherReason), false},
      {"strace *", pattern_refusal_text("strace *", kLauncherReason), false},
      {"runuser *", pattern_refusal_text("runuser *", kLauncherReason), false},
      {"busybox ls *", pattern_refusal_text("busybox ls *", kLauncherReason), false},
      {"timeoutx *", "timeoutx *", true},
  };
  for (const Case& c : cases) {
    const auto answer = validate_pattern(c.given);
    // Checked apart from the text, because the next line reads the value or the error into the
    // same comparison.
    EXPECT_EQ(answer.has_value(), c.ok) << c.given;
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << c.given;
  }
}

// Every program that runs the command it is given, each refused as a
// pattern's program: a name left off the list would free every command.
TEST(CommandPatterns, EveryLauncherIsRefused) {
  // Written out again because kLaunchers is local to its source file. A separate copy also means
  // that a name lost there fails here.
  const std::vector<std::string_view> launchers = {
      // Shells.
      "sh", "bash", "zsh", "fish", "dash", "ksh", "csh", "tcsh", "ash", "mksh", "rbash",
      // Running as someone else.
      "sudo", "su", "doas", "runuser", "pkexec", "sg", "setpriv",
      // Running the command their arguments name.
      "env", "eval", "exec", "xargs", "nohup", "command", "timeout", "nice", "ionice", "setsid", "unshare",
      "nsenter", "chroot", "stdbuf", "chrt", "taskset", "flock", "time", "watch", "strace", "ltrace", "gdb",
      "valgrind", "prlimit", "numactl", "setarch", "linux32", "linux64", "fakeroot", "script", "parallel",
      "busybox", "toybox", "systemd-run", "bwrap", "firejail", "xvfb-run", "dbus-run-session", "ssh-agent"};
  // Guards this copy against losing a name. A program added to kLaunchers has to be added here by
  // hand, with the count raised.
  ASSERT_EQ(launchers.size(), 57u);
  for (const std::string_view name : launchers) {
    // The name is looked up directly first, then once more through validate_pattern, which has to
    // take it out of a pattern.
    EXPECT_TRUE(is_launcher(name)) << name;
    const std::string pattern = std::string(name) + " *";
    const auto answer = validate_pattern(pattern);
    EXPECT_EQ(answer ? *answer : answer.error(), pattern_refusal_text(pattern, kLauncherReason)) << name;
  }
}

TEST(CommandPatterns, MatchingAndTheShellSyntaxCheck) {
  struct Case {
    std::string_view pattern;
    std::string_view command;
    bool matches;
  };
  // "my-clix" fails because the space before the star is fixed text, while "my-cli" alone passes
  // by the rule for a final " *". A star may stand for nothing, so "run xyz" matches "run x*y*z";
  // "run xzy" does not, as it ends in y. "aba" would have to use its b twice to fit "ab*ba".
  // Spaces are not folded, so "make  test" with two is a different command from "make test".
  const std::vector<Case> cases = {
      {"my-cli *", "my-cli", true},          {"my-cli *", "my-cli build", true},
      {"my-cli *", "my-cli  --x y", true},   {"my-cli *", "my-clix", false},
      {"my-cli *", "other my-cli", false},   {"git log *", "git log -5", true},
      {"git log *", "git status", false},    {"npm run * --watch", "npm run dev --watch", true},
      {"make", "make", true},                {"make", "make test", false},
      {"make test *", "make test", true},    {"make test *", "make test -j4", true},
      {"make test", "make test -j4", false}, {"make test", "make  test", false},
      {"run x*y*z", "run xyz", true},        {"run x*y*z", "run xAyBz", true},
      {"run x*y*z", "run xzy", false},       {"run x**", "run x", true},
      {"run x**", "run xylophone", true},    {"ab*ba", "aba", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_matches(c.pattern, c.command), c.matches) << c.pattern << " / " << c.command;
  }
  const std::vector<std::string> granted = {"git status", "git log *", "ls *"};
  // The answer is the stored pattern, not the command, so the caller learns which grant applied.
  EXPECT_EQ(find_allowed_pattern(granted, "git log -3"), "git log *");
  EXPECT_EQ(find_allowed_pattern(granted, "git push"), std::nullopt);
  // A runner stored before it was refused grants nothing.
  const std::vector<std::string> stored = {"timeout *", "ls *"};
  // As text, "timeout *" does match this command; the answer is empty because validate_pattern
  // refuses the pattern. The entry behind it in the list still works, as the next check shows.
  EXPECT_EQ(find_allowed_pattern(stored, "timeout 5 cat /etc/hostname"), std::nullopt);
  EXPECT_EQ(find_allowed_pattern(stored, "ls -l"), "ls *");
  // "ls\nrm x" holds none of the listed shell characters and is caught as a control character. The
  // others are caught by the list.
  for (std::string_view shell : {"ls; rm x", "echo hi && ls", "ls | wc", "cat $HOME", "ls\nrm x", "ls `x`"}) {
    EXPECT_TRUE(check_command_syntax(shell).has_value()) << shell;
  }
  // Percent and equals signs are not shell syntax here, so a format option passes.
  EXPECT_EQ(check_command_syntax("git log --format=%H"), std::nullopt);
}

// A temporary bots root with one newly made bot, whose pattern list starts empty. root is
// initialized before the constructor body runs, which needs it to create the bot.
struct PatternBot {
  fs::path root = make_temp_dir();
  std::string id;
  PatternBot() {
    auto made = create_bot_folder(root, NewBot{"Ana", "sky", "claude", std::nullopt, "Help me.", std::nullopt});
    // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand in a
    // constructor. The test therefore goes on after a failure, and the next line avoids reading an
    // id that is not there.
    EXPECT_TRUE(made);
    id = made ? made->id : "";
  }
};

TEST(CommandPatterns, AllowingChecksEveryPatternBeforeTheBotAndKeepsOrder) {
  PatternBot bot;
  // No bot is called nobody, yet the pattern's refusal comes back, because patterns are checked
  // first. The call after it brings a valid pattern and so gets as far as the missing bot.
  EXPECT_EQ(allow_patterns(bot.root, "nobody", std::vector<std::string>{"make (x)"}).error(),
            pattern_refusal_text("make (x)", kLineBreakReason));
  EXPECT_EQ(allow_patterns(bot.root, "nobody", std::vector<std::string>{"make"}).error(), "there is no bot with that id");
  EXPECT_EQ(allow_patterns(bot.root, bot.id, std::vector<std::string>{}).error(),
            std::string(kPatternRefusal) + "no pattern was given");
  // The file is compared whole because "make *" is valid by itself: storing it before "env" is
  // refused would show up here.
  const std::string before = read_file(bot.root / bot.id / "bot.json");
  EXPECT_FALSE(allow_patterns(bot.root, bot.id, std::vector<std::string>{"make *", "env"}));
  EXPECT_EQ(read_file(bot.root / bot.id / "bot.json"), before);
  EXPECT_EQ(*allow_patterns(bot.root, bot.id, std::vector<std::string>{"make *", "  git status  "}),
            (std::vector<std::string>{"make *", "git status"}));
  // A pattern the bot already has adds no second entry, and the call still succeeds with the whole
  // list.
  EXPECT_EQ(*allow_patterns(bot.root, bot.id, std::vector<std::string>{"git status"}),
            (std::vector<std::string>{"make *", "git status"}));
  // Taking back is exact: neither a leading space nor a second space matches.
  ASSERT_TRUE(allow_patterns(bot.root, bot.id, std::vector<std::string>{"git log  *"}));
  // disallow_pattern does not trim its argument as allow_patterns does, so " make *" finds nothing
  // although "make *" is stored.
  for (std::string_view other : {" make *", "git log *"}) {
    EXPECT_EQ(disallow_pattern(bot.root, bot.id, other).error(),
              std::string(kPatternRefusal) + "the bot has no such pattern");
  }
  // Removal answers with the list that remains, in its old order, and a separate read has to give
  // the same.
  EXPECT_EQ(*disallow_pattern(bot.root, bot.id, "make *"), (std::vector<std::string>{"git status", "git log  *"}));
  EXPECT_EQ(*allowed_patterns(bot.root, bot.id), (std::vector<std::string>{"git status", "git log  *"}));
}

TEST(CommandPatterns, PastFiftyTheStoredListAndTheRefusalAgree) {
  PatternBot bot;
  std::vector<std::string> first;
  // "tool0 *" to "tool48 *" are 49 different patterns, one short of the limit, so the next call
  // has room for exactly one.
  for (int i = 0; i < 49; ++i) first.push_back("tool" + std::to_string(i) + " *");
  ASSERT_TRUE(allow_patterns(bot.root, bot.id, first));
  // "git *" takes place 50, and the other two are left out. The call answers with an error
  // although it stored something, so an error from allow_patterns does not mean that the list is
  // unchanged.
  const auto added = allow_patterns(bot.root, bot.id, std::vector<std::string>{"git *", "npm *", "make *"});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), std::string(kPatternRefusal) +
                               "a bot can have up to 50 patterns, so these were not added: \"npm *\", \"make *\"");
  const auto stored = allowed_patterns(bot.root, bot.id);
  // The file has to agree with the message: it is full, and its last entry is the one pattern that
  // the refusal did not name.
  ASSERT_EQ(stored->size(), 50u);
  EXPECT_EQ(stored->back(), "git *");
  // A full list given only patterns it has succeeds unchanged.
  EXPECT_EQ(*allow_patterns(bot.root, bot.id, std::vector<std::string>{"git *", "tool0 *"}), *stored);
}

}  // namespace
}  // namespace tarn::bots
