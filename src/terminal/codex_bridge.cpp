#include "terminal/codex_bridge.hpp"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <array>

#include "core/agents/harness.hpp"
#include "core/agents/hub_address.hpp"
#include "terminal/launch_line.hpp"

namespace tarn::terminal::codex_bridge {
namespace {

constexpr std::array<std::string_view, 27> kSubcommands = {
    "a",          "e",         "mcp",           "exec",        "help",           "login",          "apply",
    "debug",      "queue",     "cloud",         "review",      "logout",         "plugin",         "agents",
    "delete",     "doctor",    "update",        "archive",     "sandbox",        "features",       "unarchive",
    "app-server", "completion", "exec-server",  "migrate-nfs-db", "remote-control", "migrate-rollouts"};

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

}  // namespace

bool is_passthrough_flag(std::string_view word) {
  return word == "-h" || word == "-V" || word == "--help" || word == "--version" || word == "--remote" ||
         word == "--remote-auth-token-env" || word.starts_with("--remote=") ||
         word.starts_with("--remote-auth-token-env=");
}

bool has_passthrough_flag(std::string_view words) {
  const auto split = tarn_core::agents::harness::command_words(words);
  return std::any_of(split.begin(), split.end(), is_passthrough_flag);
}

std::optional<std::string> route_codex_command(const BridgeSettings& settings, std::string_view command) {
  if (!command.starts_with("codex")) return std::nullopt;
  const std::string_view rest = command.substr(5);
  const auto words = tarn_core::agents::harness::command_words(rest);
  // "codexx" is another program: the rest must start with white space.
  if (!words.empty() && words.front().data() == rest.data()) return std::nullopt;
  if (!words.empty() && std::find(kSubcommands.begin(), kSubcommands.end(), words.front()) != kSubcommands.end()) {
    return std::nullopt;
  }
  if (std::any_of(words.begin(), words.end(), is_passthrough_flag)) return std::nullopt;
  const std::string program = settings.program.string();
  if (!tarn_core::agents::hub_address::is_utf8(program) || has_control_character(program)) return std::nullopt;
  return posix_quote(program) + " --codex-tui" + std::string(rest);
}

std::optional<std::filesystem::path> endpoint_path(const std::filesystem::path& folder, std::string_view id) {
  try {
    const boost::uuids::uuid parsed = boost::uuids::string_generator()(std::string(id));
    return folder / (boost::uuids::to_string(parsed) + ".json");
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace tarn::terminal::codex_bridge
