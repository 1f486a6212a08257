#include "bots/isolation/engine_shell.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bots/isolation/child_watch.hpp"
#include "bots/isolation/made_repositories.hpp"
#include "bots/isolation/nested_view.hpp"
#include "bots/isolation/protected_places.hpp"
#include "core/agents/hook_relay.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/mcp_relay_client.hpp"
#include "core/agents/tool_pass.hpp"
#include "core/agents/tool_transport.hpp"
#include "core/child_start.hpp"
#include "core/descriptors.hpp"
#include "core/file_text.hpp"
#include "core/json.hpp"
#include "core/private_file.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

namespace address = tarn_core::agents::hub_address;
namespace tool_pass = tarn_core::agents::tool_pass;

// The sandbox the commands' views are made with, and Tarn's own program,
// linked beside the prefix.
constexpr std::string_view kSandboxLink = "sandbox";
constexpr std::string_view kTarnLink = "tarn-ide";
constexpr std::string_view kProjectsFile = "projects.json";
constexpr std::string_view kMadeRepositoriesNote = "made-repositories";

// What the engine holds that no command of its may: the hub's and the
// terminal daemon's addresses and the turn's token, and the engine's own
// door to itself; its model credentials besides (kModelCredentials).
const std::string_view kEngineVariables[] = {address::kSessionIdVar, address::kTokenVar,   address::kSocketVar,
                                             address::kDoorVar,      address::kDaemonDirVar, "CLAUDE_CODE_MESSAGING_SOCKET",
                                             "CLAUDE_CODE_MESSAGING_TOKEN", "CLAUDE_CODE_SHELL_PREFIX"};

// The shell the engine wrote its command for: its own, as it picks it.
std::string command_shell() {
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && shell[0] == '/') {
    const std::string name = fs::path(shell).filename().string();
    if ((name == "bash" || name == "zsh") && ::access(shell, X_OK) == 0) return shell;
  }
  if (auto bash = tarn_core::process::find_on_path("bash")) return bash->string();
  return "/bin/sh";
}

// The bot and server of `<self> --mcp-relay <bot> <server>`, its words
// joined by one space as the engine joins a server's command; none for any
// other line.
std::optional<std::pair<std::string, std::string>> relayed_server(std::string_view line, std::string_view self) {
  const std::string head = std::string(self) + " " + std::string(tarn_core::agents::mcp_relay_client::kFlag) + " ";
  if (!line.starts_with(head)) return std::nullopt;
  const std::string_view rest = line.substr(head.size());
  const std::size_t space = rest.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  const std::string_view server = rest.substr(space + 1);
  if (server.empty() || server.find_first_of(" \t\n") != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, space)), std::string(server)};
}

// `text` as one word of the shell, as the engine quotes a command.
std::string shell_word(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\"'\"'";
    } else {
      word += c;
    }
  }
  return word + "'";
}

// The word of an admitted tool call: the line must be the command the gate
// put in place, `'<self>' --tool-pass <word>`, whole, bare or as the engine
// wraps a command (`... && eval <command, quoted> < /dev/null && pwd -P >|
// <file>`); a pass anywhere else in a line is a command like any other.
std::optional<std::string> admitted_pass(std::string_view line, std::string_view self) {
  auto word = tool_pass::find_pass(line);
  if (!word) return std::nullopt;
  const std::string command = tool_pass::pass_command(self, *word);
  if (line == command) return word;
  const std::string tail = " && eval " + shell_word(command) + " < /dev/null && pwd -P >| ";
  const std::size_t at = line.rfind(tail);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view file = line.substr(at + tail.size());
  if (file.empty() || file.front() != '/' || file.find_first_of(" \t\n;&|<>'\"$`\\") != std::string_view::npos) {
    return std::nullopt;
  }
  return word;
}

// This process's environment; without the engine's variables when
// `apart`, from the sandbox itself on: its own environment shows in the
// /proc of the view it makes.
std::vector<char*> environment(bool apart) {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool engines = std::ranges::find(kEngineVariables, name) != std::end(kEngineVariables) ||
                         std::ranges::find(kModelCredentials, name) != std::end(kModelCredentials);
    if (!apart || !engines) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

std::vector<char*> arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// Runs `argv` in place of this process. Nothing the engine left open
// reaches it, which starts as Tarn's children do.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args = arguments(argv);
  std::vector<char*> env = environment(false);
  (void)tarn_core::child_start::close_from(3);
  if (const auto limit = tarn_core::descriptors::children_limit()) (void)::setrlimit(RLIMIT_NOFILE, &*limit);
  ::execve(args.front(), args.data(), env.data());
  std::fprintf(stderr, "tarn: could not run %s: %s\n", argv.front().c_str(), std::strerror(errno));
  return 127;
}

// Appends `line` to the turn's note of what was disarmed.
void note(const fs::path& run_folder, const std::string& line) {
  const fs::path file = notes_folder(run_folder) / kMadeRepositoriesNote;
  const tarn_core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd.get(), text.data(), text.size());
}

// Runs the command line `argv` of the nested view as a child, without the
// engine's variables; once it ends, disarms what it made in the turn's
// projects that gives git another repository to read, tells the bot on the
// error stream and notes the person's line.
int run_apart(const std::vector<std::string>& argv, const fs::path& run_folder) {
  std::vector<char*> args = arguments(argv);
  std::vector<char*> env = environment(true);
  if (const auto limit = tarn_core::descriptors::children_limit()) (void)::setrlimit(RLIMIT_NOFILE, &*limit);
  const std::vector<fs::path> projects = turn_projects(run_folder);
  const FileTime since = file_time_now();
  return run_as_child(args.front(), args.data(), env.data(), [&] {
    for (const fs::path& project : projects) {
      for (const MadeRepository& found : disarm_made_repositories(project, since)) {
        std::fprintf(stderr, "%s\n", bot_line(found).c_str());
        note(run_folder, person_line(found));
      }
    }
  });
}

}  // namespace

bool engine_shell_nameable(const fs::path& run_folder, const fs::path& tarn_ide) {
  // The engine splits its prefix at white space, and the hook's program must
  // be named as the engine's settings name it.
  const auto plain = [](const std::string& path) {
    return !path.empty() && path.find_first_of(" \t\n\r\f\v") == std::string::npos;
  };
  return plain((run_folder / kEngineShellName).string()) && plain(tarn_ide.string());
}

fs::path view_program(const fs::path& tarn_ide) {
  const fs::path beside = tarn_ide.parent_path() / kViewProgramName;
  std::error_code ec;
  return fs::is_regular_file(beside, ec) && ::access(beside.c_str(), X_OK) == 0 ? beside : tarn_ide;
}

std::expected<fs::path, std::string> place_engine_shell(const fs::path& run_folder, const fs::path& tarn_ide,
                                                        const fs::path& sandbox) {
  if (!engine_shell_nameable(run_folder, tarn_ide)) {
    return std::unexpected(fmt::format("{} or {} holds a space, where the engine cannot run the bot's commands apart "
                                       "from itself.",
                                       run_folder.string(), tarn_ide.string()));
  }
  const fs::path shell = run_folder / kEngineShellName;
  for (const auto& [link, target] : {std::pair{shell, view_program(tarn_ide)},
                                     std::pair{run_folder / kTarnLink, tarn_ide},
                                     std::pair{run_folder / kSandboxLink, sandbox}}) {
    const fs::path part = link.string() + ".new";
    std::error_code ec;
    fs::remove(part, ec);
    fs::create_symlink(target, part, ec);
    if (!ec) fs::rename(part, link, ec);
    if (ec) return std::unexpected(fmt::format("could not link {}: {}", link.string(), ec.message()));
  }
  return shell;
}

std::vector<fs::path> turn_projects(const fs::path& run_folder) {
  std::vector<fs::path> projects;
  auto text = tarn_core::read_regular_file(run_folder / kProjectsFile);
  if (!text) return projects;
  auto read = tarn_core::json::parse(*text);
  if (!read || !read->is_array()) return projects;
  for (const tarn_core::json::Value& entry : *read->as_array()) {
    if (const auto* path = entry.as_string(); path != nullptr && fs::path(*path).is_absolute()) {
      projects.emplace_back(*path);
    }
  }
  return projects;
}

std::expected<void, std::string> write_turn_projects(const fs::path& run_folder, const std::vector<fs::path>& projects) {
  tarn_core::json::Array list;
  for (const fs::path& project : projects) list.emplace_back(project.string());
  if (auto made = tarn_core::private_file::create_private_folders(notes_folder(run_folder)); !made) {
    return std::unexpected(fmt::format("could not make {}: {}", made.error().path.string(),
                                       made.error().code.message()));
  }
  auto wrote = tarn_core::private_file::write_private_file(run_folder / kProjectsFile, tarn_core::json::write(list));
  if (!wrote) {
    return std::unexpected(fmt::format("could not write {}: {}", wrote.error().path.string(),
                                       wrote.error().code.message()));
  }
  return {};
}

std::vector<std::string> take_made_repository_notes(const fs::path& run_folder) {
  std::vector<std::string> lines;
  const fs::path file = notes_folder(run_folder) / kMadeRepositoriesNote;
  auto text = tarn_core::read_regular_file(file);
  std::error_code ec;
  fs::remove(file, ec);
  if (!text) return lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (const std::string_view line = rest.substr(0, end); !line.empty()) lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return lines;
}

std::optional<int> engine_shell_mode(int argc, char** argv) {
  if (argc < 1 || fs::path(argv[0]).filename() != kEngineShellName) return std::nullopt;
  if (argc != 2) {
    std::fputs("tarn-engine-shell runs one command line of a bot's engine\n", stderr);
    return 2;
  }
  // The link beside it names Tarn's program as the engine's settings name
  // it, in the run folder that the commands' view hides.
  const fs::path run_folder = fs::path(argv[0]).parent_path();
  std::error_code ec;
  const std::string self = fs::read_symlink(run_folder / kTarnLink, ec).string();
  if (ec || self.empty()) {
    std::fprintf(stderr, "tarn: %s is not in a run folder of Tarn's\n", argv[0]);
    return 127;
  }
  const std::string line = argv[1];
  namespace agents = tarn_core::agents;
  // The approval hook, exactly as the engine's settings name it, and the
  // relays and admitted calls run here, beside the engine: no other start.
  if (line == agents::hook_relay::gate_hook_command(self)) {
    return agents::hook_relay::run_hook_relay({self, "--agent-gate", "claude"}, {}).value_or(127);
  }
  if (auto relay = relayed_server(line, self)) {
    return agents::mcp_relay_client::run_mcp_relay(
               {self, std::string(agents::mcp_relay_client::kFlag), relay->first, relay->second}, {})
        .value_or(127);
  }
  if (auto word = admitted_pass(line, self)) {
    // The tool list is Tarn's own program's to tell.
    if (!tool_pass::valid_word(*word) || word->size() != tool_pass::kPassChars) {
      return run({self, std::string(tool_pass::kToolPassMode), *word});
    }
    return agents::tool_transport::cli_tool_pass({self, std::string(tool_pass::kToolPassMode), *word}, {})
        .value_or(127);
  }
  auto nested = nested_view_args(run_folder / kSandboxLink, {run_folder}, commands_home(run_folder));
  if (!nested) {
    std::fprintf(stderr, "tarn: %s\n", nested.error().c_str());
    return 126;
  }
  nested->insert(nested->end(), {command_shell(), "-c", line});
  return run_apart(*nested, run_folder);
}

}  // namespace tarn::bots::isolation
