/*
 * Runs the bot subcommand of the program on three given streams. The command line is checked
 * first, then the instructions are read, and only then is the home folder looked up and the bot
 * created, so a usage error leaves the store alone. Results go to the output stream and failures
 * to the error stream, with the exit code telling a wrong call from a failed creation.
 */
#include "bots/commands/bot_cli.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/home_folder.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_setup_check.hpp"
#include "bots/store/execution_policy.hpp"
#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {

const char* const kBotCliUsage =
    "Usage: tarn-ide bot create --name NAME --instructions FILE|- [--provider claude|chatgpt] [--model ID]\n"
    "Pass - as the instructions file to read Markdown from stdin. Prints the created bot as JSON.";

namespace {

namespace fs = std::filesystem;

// Counted in bytes, while the store counts characters. A UTF-8 character takes at most four bytes,
// so the 8000 characters the store accepts always fit.
constexpr std::size_t kCliInstructionsLimit = 32000;
constexpr int kCliUsageExit = 2;
constexpr int kCliFailureExit = 1;
constexpr std::string_view kCliOptions[] = {"--name", "--instructions", "--provider", "--model"};

struct CliStreams {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};

int usage_error(const CliStreams& streams, std::string_view message) {
  fmt::print(streams.err, "{}\n{}\n", message, kBotCliUsage);
  return kCliUsageExit;
}

int usage(const CliStreams& streams) {
  fmt::print(streams.out, "{}\n", kBotCliUsage);
  return 0;
}

std::string cli_system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// At most one byte past the limit, so a larger input is known without reading it all.
std::expected<std::string, std::string> read_instructions(const std::string& source, std::FILE* in) {
  std::FILE* file = in;
  if (source != "-") {
    // The e flag, a glibc extension, closes the file in any program started from this process.
    file = std::fopen(source.c_str(), "rbe");
    if (file == nullptr) return std::unexpected(fmt::format("Could not open instructions: {}", cli_system_text(errno)));
  }
  std::string text(kCliInstructionsLimit + 1, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  // A short read alone is no failure, as most inputs end before the buffer is full. On Linux a
  // folder opens for reading without complaint and is caught here.
  const bool failed = std::ferror(file) != 0;
  // Saved at once, because fclose may overwrite errno before the message is built.
  const int read_errno = errno;
  // Closes only a file opened here; the given stream stays with the caller.
  if (file != in) std::fclose(file);
  if (failed) return std::unexpected(fmt::format("Could not read instructions: {}", cli_system_text(read_errno)));
  text.resize(got);
  if (text.size() > kCliInstructionsLimit) {
    return std::unexpected(std::string("Instructions must be no larger than 32,000 bytes."));
  }
  if (!tarn_core::text::is_utf8(text)) return std::unexpected(std::string("Instructions must be UTF-8."));
  return text;
}

std::expected<fs::path, std::string> tarn_home() {
  // With TARN_HOME set, even to an empty value, the user's own home is not looked up, so the
  // command also works where there is none.
  if (std::getenv("TARN_HOME") != nullptr) return home_folder({});
  if (auto user = user_home()) return home_folder(*user);
  return std::unexpected(std::string("Could not find the Tarn home folder. Set TARN_HOME and try again."));
}

int create(const Args& args, const CliStreams& streams) {
  // The keys are views into args, which outlives the map.
  std::map<std::string_view, std::string> given;
  // Options start after the program name, bot and create, and are read in pairs of name and value.
  for (std::size_t i = 3; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (std::ranges::find(kCliOptions, std::string_view(option)) == std::end(kCliOptions)) {
      return usage_error(streams, fmt::format("Unknown option: {}", option));
    }
    if (given.contains(option)) return usage_error(streams, fmt::format("Duplicate option: {}", option));
    // A value starting with two dashes counts as forgotten: --name --model m reports a missing
    // value for --name. A single dash passes, which lets - mean stdin and allows a name such as
    // -Ana.
    if (i + 1 >= args.size() || args[i + 1].starts_with("--")) {
      return usage_error(streams, fmt::format("Missing value for {}", option));
    }
    given.emplace(std::string_view(option), args[i + 1]);
  }
  if (!given.contains("--name")) return usage_error(streams, "Pass --name.");
  if (!given.contains("--instructions")) return usage_error(streams, "Pass --instructions FILE or -.");
  const auto provider = given.contains("--provider") ? given.at("--provider") : std::string("claude");
  if (provider != "claude" && provider != "chatgpt") {
    return usage_error(streams, "Choose claude or chatgpt as the provider.");
  }
  // Comes after the option checks, so a wrong command line is reported without waiting for stdin.
  auto instructions = read_instructions(given.at("--instructions"), streams.in);
  if (!instructions) return usage_error(streams, instructions.error());

  NewBot form{.name = given.at("--name"), .color = "sky", .provider = provider, .instructions = *instructions};
  if (given.contains("--model")) form.model = given.at("--model");
  auto home = tarn_home();
  // Looks for a colour in the bots folder, so it needs a home; without one the creation below
  // fails with the home folder's message.
  if (home) form.color = color_for_new_bot(*home / "bots", form.color);
  auto created = home ? create_bot_folder(*home / "bots", form, new_bot_execution_policy(*home / "bots"))
                      : std::expected<BotSummary, std::string>(std::unexpected(home.error()));
  if (!created) {
    fmt::print(streams.err, "Could not create bot: {}\n", created.error());
    return kCliFailureExit;
  }
  const std::string line = tarn_core::json::to_json(*created) + "\n";
  // The flush brings out write errors that buffering would hide, such as a full disk. The bot
  // exists by now, so the message gives its id: running the command again would make a second bot.
  if (std::fputs(line.c_str(), streams.out) < 0 || std::fflush(streams.out) != 0) {
    fmt::print(streams.err, "Bot {} was created, but its output failed: {}\n", created->id, cli_system_text(errno));
    return kCliFailureExit;
  }
  return 0;
}

}  // namespace

std::optional<int> bot_cli(const Args& args) { return bot_cli(args, stdin, stdout, stderr); }

std::optional<int> bot_cli(const Args& args, std::FILE* in, std::FILE* out, std::FILE* err) {
  if (args.size() < 2 || args[1] != "bot") return std::nullopt;
  const CliStreams streams{in, out, err};
  if (args.size() == 2) return usage(streams);
  if (args.size() == 3 && (args[2] == "-h" || args[2] == "--help" || args[2] == "help")) return usage(streams);
  // Help is recognised only directly after create and with nothing behind it. In create --name x
  // --help it is an unknown option.
  if (args.size() == 4 && args[2] == "create" && (args[3] == "-h" || args[3] == "--help")) return usage(streams);
  if (args[2] != "create") return usage_error(streams, "Unknown bot subcommand.");
  return create(args, streams);
}

}  // namespace tarn::bots
