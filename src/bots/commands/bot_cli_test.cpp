// `tarn-ide bot` through the real built program, with a temp Tarn home and no display.

#include "bots/commands/bot_cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bots/store/bot_settings_file.hpp"
#include "bots/store/execution_policy.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

// What one run left behind. The code stays -1 if the program could not be run or ended without an
// exit code.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

class BotCliTest : public ::testing::Test {
 protected:
  // Runs the built program with bot put before the given arguments, and waits for it to end. Only
  // the home path is shared between calls, so later runs in a test see the bots of earlier ones.
  Ran run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    tarn_core::process::Command command;
    command.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
    command.args = std::move(args);
    command.args.insert(command.args.begin(), "bot");
    // Without a display a desktop started by mistake fails instead of opening.
    command.env.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    command.env.set = {{"TARN_HOME", home.string()}};
    command.stdin_bytes = std::move(input);
    // Ends a run that hangs, for instance one that opened a window or waits for input.
    command.time_limit = std::chrono::seconds(20);
    auto ran = tarn_core::process::run(command);
    // The streamed error is evaluated only when the check fails, which is the only time there is
    // an error to read.
    EXPECT_TRUE(ran) << ran.error().message;
    if (!ran) return {};
    return {ran->exit_code().value_or(-1), ran->stdout_bytes, ran->stderr_bytes};
  }

  // Only the parent folder is made here. The tarn folder inside it appears when the program
  // creates it, which lets a test check that nothing was written.
  fs::path home = test_support::make_temp_dir("cli-home") / "tarn";
  const std::string usage = std::string(kBotCliUsage) + "\n";
};

TEST_F(BotCliTest, UsageAndUsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"-h"}, {"--help"}, {"create", "--help"}, {"create", "-h"}}) {
    const Ran ran = run(args);
    EXPECT_EQ(ran.code, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(ran.out, usage);
    EXPECT_EQ(ran.err, "");
  }
  // Pins the length of the text, so an edit to the usage has to be made here too.
  EXPECT_EQ(usage.size(), 195u) << "194 bytes and the newline";

  // The input files lie beside the home folder, not in it, so that writing them does not create
  // it.
  const fs::path exact = home.parent_path() / "exact.md";
  const fs::path over = home.parent_path() / "over.md";
  const fs::path latin1 = home.parent_path() / "latin1.md";
  test_support::write_file(exact, std::string(32000, 'a'));
  // One byte over the limit, the smallest input the size check refuses.
  test_support::write_file(over, std::string(32001, 'a'));
  // The byte e9 opens a three-byte UTF-8 sequence, but the file ends there, so the text is
  // invalid.
  test_support::write_file(latin1, "caf\xe9");
  // Each case is the arguments and the first line expected on the error stream. The two
  // wrong-provider cases name stdin but supply no input, which is enough because the provider is
  // checked before anything is read.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"list"}, "Unknown bot subcommand."},
      {{"create"}, "Pass --name."},
      {{"create", "--name", "x", "--help"}, "Unknown option: --help"},
      {{"create", "--colour", "sky"}, "Unknown option: --colour"},
      {{"create", "--name", "a", "--name", "b"}, "Duplicate option: --name"},
      {{"create", "--name", "--model", "m"}, "Missing value for --name"},
      {{"create", "--name"}, "Missing value for --name"},
      {{"create", "--name", "Ana"}, "Pass --instructions FILE or -."},
      {{"create", "--name", "Ana", "--instructions", "-", "--provider", "Claude"},
       "Choose claude or chatgpt as the provider."},
      {{"create", "--name", "Ana", "--instructions", "-", "--provider", "grok"},
       "Choose claude or chatgpt as the provider."},
      {{"create", "--name", "Ana", "--instructions", (home.parent_path() / "none.md").string()},
       "Could not open instructions: No such file or directory"},
      {{"create", "--name", "Ana", "--instructions", home.parent_path().string()},
       "Could not read instructions: Is a directory"},
      {{"create", "--name", "Ana", "--instructions", over.string()},
       "Instructions must be no larger than 32,000 bytes."},
      {{"create", "--name", "Ana", "--instructions", latin1.string()}, "Instructions must be UTF-8."},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.code, 2) << c.message;
    // Compares the whole error stream, so anything printed besides the message and the usage fails
    // the case.
    EXPECT_EQ(ran.err, c.message + "\n" + usage);
    EXPECT_EQ(ran.out, "");
  }
  EXPECT_FALSE(fs::exists(home)) << "a usage error never touches the home folder";

  // The size check is this mode's; the store then counts characters.
  const Ran large = run({"create", "--name", "Ana", "--instructions", exact.string()});
  // The 32,000 bytes pass the size check, so this is a refusal by the store, with exit code 1 and
  // no usage text.
  EXPECT_EQ(large.code, 1);
  EXPECT_EQ(large.err, "Could not create bot: the instructions need 1 to 8000 characters\n");
  EXPECT_EQ(large.out, "");
}

TEST_F(BotCliTest, CreatesABotFromMarkdownOnStandardInput) {
  const std::string markdown = "# Ana\n\nAnswer *briefly*, with \"quotes\" kept.\n";
  // The name starts with one dash to show that it is taken as a value and not as an option. It is
  // kept as given, while the id becomes ana.
  const Ran ran = run({"create", "--name", "-Ana", "--instructions", "-", "--model", "sonnet"}, markdown);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            R"({"id":"ana","name":"-Ana","color":"sky","provider":"claude","model":"sonnet","team":null})"
            "\n");
  // Quotes, blank lines and the final newline must reach the file unchanged.
  EXPECT_EQ(test_support::read_file(home / "bots" / "ana" / "INSTRUCTIONS.md"), markdown);
  auto settings = read_bot_json(home / "bots" / "ana");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->name, "-Ana");
  EXPECT_EQ(execution_mode_of(home / "bots", "ana"), ExecutionMode::Worktree) << "a new bot is worktree only";

  // Each new bot gets a colour no other bot has, while one is left.
  const Ran second = run({"create", "--name", "Ana", "--instructions", "-", "--provider", "chatgpt"}, "Hi");
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out,
            R"({"id":"ana-2","name":"Ana","color":"rose","provider":"chatgpt","model":null,"team":null})"
            "\n");
  std::vector<std::string> colors;
  // Bots three to nine. With sky and rose used, six colours are left for bots three to eight; the
  // ninth finds none free and gets sky again.
  for (int i = 3; i <= 9; ++i) {
    // Stops at a refused creation, since the next line opens that bot's folder by its expected
    // number.
    ASSERT_EQ(run({"create", "--name", "Ana", "--instructions", "-"}, "Hi").code, 0);
    colors.push_back(read_bot_json(home / "bots" / ("ana-" + std::to_string(i)))->color);
  }
  EXPECT_EQ(colors, (std::vector<std::string>{"indigo", "violet", "amber", "green", "teal", "graphite", "sky"}));
}

}  // namespace
}  // namespace tarn::bots
