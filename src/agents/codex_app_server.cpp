/*
 * Runs the Codex interface against a private app server, or plain Codex when that server cannot be
 * set up. codex_tui_mode reads arguments and environment, then run_codex_tui checks the endpoint
 * path, writes a token file, spawns the server, waits for its port, publishes port and token, and
 * runs the interface. The port arrives from a detached thread that parses the server's stderr and
 * hands it over through a shared PortSlot. Failures on the way go through fall_back, which stops
 * the server and deletes the token file. Two globals mirror the server's group and the endpoint
 * path for the signal handler.
 */
#include "agents/codex_app_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "agents/codex_endpoint.hpp"
#include "base/home_folder.hpp"
#include "core/agents/hub_address.hpp"
#include "core/json_record.hpp"
#include "core/private_file.hpp"
#include "core/text_rules.hpp"

namespace tarn::agents {
namespace {

namespace fs = std::filesystem;
namespace process = tarn_core::process;
using namespace std::chrono_literals;

constexpr std::string_view kRemoteTokenVar = "TARN_CODEX_REMOTE_TOKEN";
constexpr std::string_view kFallbackNotice = "Tarn: Codex App Server unavailable, starting Codex directly.\n";

// What a hang-up of the terminal must still clean up: the server's group and the endpoint file.
volatile sig_atomic_t g_server_group = 0;
// A fixed array, because the signal handler may neither allocate nor touch a std::string that is
// being changed. An empty first byte means there is no file to delete.
char g_endpoint[4096] = {};

// Uses only calls that are allowed in a signal handler. Restoring the default action and raising
// the signal again makes the wrapper die of that signal, so its parent sees the true cause.
void clean_up_and_die(int signal) {
  if (g_server_group > 0) ::kill(-g_server_group, SIGKILL);
  if (g_endpoint[0] != '\0') ::unlink(g_endpoint);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The first port the startup-stream reader finds; later ones are never read.
struct PortSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::uint16_t> port;
  bool closed = false;
};

// Keeps reading after the port is found, until the stream ends, so the server cannot block on a
// full pipe. The slot is shared because this detached thread may outlive the caller's wait.
void read_startup_stream(int fd, std::shared_ptr<PortSlot> slot) {
  FILE* stream = ::fdopen(fd, "r");
  if (stream) {
    std::string line;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, stream)) {
      line += buffer;
      // A line longer than the buffer arrives in pieces and is gathered until its newline; an
      // unfinished last line is not examined.
      if (line.empty() || line.back() != '\n') continue;
      if (auto port = announced_port(line)) {
        std::lock_guard lock(slot->mutex);
        if (!slot->port) slot->port = port;
        slot->changed.notify_all();
      }
      line.clear();
    }
    std::fclose(stream);
  } else {
    ::close(fd);
  }
  // Reached on end of stream and on a failed fdopen alike, so a server that exits early ends the
  // caller's wait at once.
  std::lock_guard lock(slot->mutex);
  slot->closed = true;
  slot->changed.notify_all();
}

// A UUID's text has 36 characters, 32 without its four hyphens, so two of them make the 64
// hexadecimal digits that valid_capability_token demands.
std::string fresh_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    std::string hyphenated = boost::uuids::to_string(boost::uuids::random_generator()());
    std::erase(hyphenated, '-');
    token += hyphenated;
  }
  return token;
}

// A private file holding only the token, in Tarn's own folder beside the
// endpoint: the shared temporary folder is any program's, a bot's commands'
// included, until the server has read it.
std::optional<fs::path> write_token_file(const fs::path& folder, const std::string& token) {
  if (!tarn_core::private_file::create_private_folders(folder)) return std::nullopt;
  // mkostemp replaces the six X characters in this very string, which afterwards holds the real
  // file name.
  std::string name = (folder / ".token-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return std::nullopt;
  const bool written = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  ::close(fd);
  if (!written) {
    ::unlink(name.c_str());
    return std::nullopt;
  }
  return fs::path(name);
}

// The bridge writes and deletes only "<name>.json" directly in the home
// folder's "codex-terminals", whatever the variable names.
bool own_endpoint(const fs::path& endpoint) {
  const auto home = user_home();
  if (!home || endpoint.filename().extension() != ".json" || endpoint.filename() == ".json") return false;
  std::error_code ec;
  // Both sides are resolved, so symbolic links and ".." cannot make another folder pass for this
  // one. The weak form also accepts a folder that does not exist yet.
  const fs::path folder = fs::weakly_canonical(home_folder(*home) / "codex-terminals", ec);
  if (ec) return false;
  const fs::path parent = fs::weakly_canonical(endpoint.parent_path(), ec);
  return !ec && parent == folder;
}

// The Codex Tarn found on its own PATH, which the login shell's PATH may lack.
std::string codex_program() {
  const char* found = std::getenv("TARN_CODEX_PROGRAM");
  if (found && fs::path(found).is_absolute()) return found;
  return "codex";
}

process::Command codex_command(std::vector<std::string> args, const std::optional<fs::path>& worktree) {
  process::Command command{.program = codex_program(), .args = std::move(args)};
  command.cwd = worktree;
  // A token variable inherited from outside must not reach Codex; run_codex_tui sets it again for
  // the interface alone.
  command.env.unset = {"TARN_CODEX_TITLE_ENDPOINT", "TARN_CODEX_WORKTREE", "TARN_CODEX_PROGRAM",
                       std::string(kRemoteTokenVar)};
  return command;
}

// Runs a program in the terminal, as the foreground job's own member.
std::expected<int, process::Error> run_in_terminal(const process::Command& command) {
  auto child = process::spawn(command, {.in = process::Stdio::Inherit, .out = process::Stdio::Inherit,
                                        .err = process::Stdio::Inherit, .own_group = false});
  if (!child) return std::unexpected(child.error());
  // This is the raw wait status, which codex_tui_mode decodes into an exit code.
  return child->wait();
}

struct Server {
  process::Child child;
  bool running = false;
  // Does nothing when no server runs, so fall_back can call it at any stage.
  void stop() {
    if (!running) return;
    child.kill(SIGKILL);
    (void)child.wait();
    running = false;
    g_server_group = 0;
  }
};

// Takes over args, so run_codex_tui must not move them elsewhere before its last possible
// fallback. The notice is flushed before Codex starts to write to the same terminal.
std::expected<int, process::Error> fall_back(Server& server, const std::optional<fs::path>& token_file,
                                             std::vector<std::string> args, const std::optional<fs::path>& worktree) {
  server.stop();
  if (token_file) ::unlink(token_file->c_str());
  std::fputs(kFallbackNotice.data(), stderr);
  std::fflush(stderr);
  return run_in_terminal(codex_command(std::move(args), worktree));
}

}  // namespace

std::optional<std::uint16_t> announced_port(std::string_view line) {
  const std::string trimmed = std::string(tarn_core::text::trim_unicode(line));
  constexpr std::string_view prefix = "listening on: ws://127.0.0.1:";
  if (!trimmed.starts_with(prefix)) return std::nullopt;
  std::string_view digits = std::string_view(trimmed).substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Checked before the conversion, so "-1" and "80 (ready)" give no port.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Wider than a port on purpose: 65536 is seen as too large here, where sixteen bits would wrap
  // it to 0.
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

process::Command run_codex_directly(std::vector<std::string> args, const std::optional<fs::path>& worktree) {
  return codex_command(std::move(args), worktree);
}

std::expected<int, process::Error> run_codex_tui(const fs::path& endpoint, std::vector<std::string> args,
                                                 const std::optional<fs::path>& worktree) {
  Server server;
  if (!own_endpoint(endpoint)) return fall_back(server, std::nullopt, std::move(args), worktree);
  std::error_code ignored;
  fs::remove(endpoint, ignored);  // a stale file would send the title reader to an old port

  const std::string token = fresh_token();
  const std::optional<fs::path> token_file = write_token_file(endpoint.parent_path(), token);
  if (!token_file) return fall_back(server, std::nullopt, std::move(args), worktree);

  process::Command app = codex_command({"app-server", "--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token",
                                        "--ws-token-file", token_file->string()},
                                       worktree);
  auto started = process::spawn(app, {.err = process::Stdio::Pipe});
  if (!started) return fall_back(server, token_file, std::move(args), worktree);
  server.child = std::move(*started);
  server.running = true;
  // Group and path are stored before the handlers are installed, so a signal that arrives right
  // afterwards finds both.
  g_server_group = server.child.pid();
  std::snprintf(g_endpoint, sizeof g_endpoint, "%s", endpoint.c_str());
  ::signal(SIGHUP, clean_up_and_die);
  ::signal(SIGTERM, clean_up_and_die);

  const int startup = server.child.take_stderr();
  if (startup < 0) return fall_back(server, token_file, std::move(args), worktree);  // Codex gave no startup stream
  auto slot = std::make_shared<PortSlot>();
  std::thread(read_startup_stream, startup, slot).detach();
  std::optional<std::uint16_t> port;
  {
    std::unique_lock lock(slot->mutex);
    // Ends at the first port, at the end of the stream or after five seconds. The condition is
    // tested before waiting, so an announcement made earlier is not missed.
    slot->changed.wait_for(lock, 5s, [&] { return slot->port || slot->closed; });
    port = slot->port;
  }
  if (!port || endpoint.parent_path().empty()) return fall_back(server, token_file, std::move(args), worktree);
  // The server already listens at this point, so a title reader that polls for this file can
  // connect as soon as it appears.
  if (!tarn_core::private_file::write_private_file(endpoint,
                                                   tarn_core::json::to_json(CodexEndpoint{*port, token}))) {
    return fall_back(server, token_file, std::move(args), worktree);
  }
  ::unlink(token_file->c_str());

  // The arguments name only the variable that holds the token, since other processes can often
  // read a command line.
  std::vector<std::string> interface_args = {"--remote", "ws://127.0.0.1:" + std::to_string(*port),
                                             "--remote-auth-token-env", std::string(kRemoteTokenVar)};
  interface_args.insert(interface_args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  process::Command interface = codex_command(std::move(interface_args), worktree);
  interface.env.set.emplace_back(std::string(kRemoteTokenVar), token);
  // Ctrl-C belongs to the interface; the wrapper stays to clean up after it.
  ::signal(SIGINT, SIG_IGN);
  auto status = run_in_terminal(interface);
  // The file goes before its stored path: a signal in between merely unlinks a missing file, while
  // the reverse order could leave the file behind.
  fs::remove(endpoint, ignored);
  g_endpoint[0] = '\0';
  server.stop();
  return status;
}

std::optional<int> codex_tui_mode(int argc, char** argv) {
  if (argc < 2 || !tarn_core::agents::hub_address::is_utf8(argv[1]) || std::string_view(argv[1]) != "--codex-tui") {
    return std::nullopt;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  const char* endpoint = std::getenv("TARN_CODEX_TITLE_ENDPOINT");
  const char* worktree_text = std::getenv("TARN_CODEX_WORKTREE");
  const std::optional<fs::path> worktree = worktree_text ? std::optional<fs::path>(worktree_text) : std::nullopt;
  auto status = endpoint ? run_codex_tui(endpoint, std::move(args), worktree)
                         : run_in_terminal(run_codex_directly(std::move(args), worktree));
  if (!status) {
    std::fprintf(stderr, "Tarn: could not start Codex: %s\n", status.error().message.c_str());
    return 1;
  }
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 1;
}

}  // namespace tarn::agents
