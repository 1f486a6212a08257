/*
 * Lets the page list, review, save, probe and remove a bot's MCP servers. Each handler first asks
 * bot_folder for the folder, which refuses other windows and unknown bots, and only then touches
 * the configuration. Store errors arrive as sentences and become IpcErrors through to_ipc_error,
 * mostly by way of answer. Nothing is remembered between calls, so saving takes the reviewed text
 * again together with its digest.
 */
#include "bots/commands/bot_mcp_commands.hpp"

#include "bots/commands/bot_command_error.hpp"
#include "bots/mcp/mcp_config.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Root = ipc::State<BotsRoot>;
// The handlers return IpcError directly because the window refusal sets its own kind,
// ChangeRefused, rather than having one derived from a sentence.
template <typename T>
using Answer = std::expected<T, error::IpcError>;

constexpr std::string_view kNotMainWindow = "Open the bot in Tarn to manage its MCP servers.";

// The bot's folder, once the call is known to come from the main window.
Answer<std::filesystem::path> bot_folder(const ipc::CallingWindow& window, const BotsRoot& root,
                                         const std::string& id) {
  // Checked before the id is looked up, so another window gets the same refusal whether or not the
  // bot exists.
  if (!window.is_main()) {
    return std::unexpected(error::IpcError{error::IpcErrorKind::ChangeRefused, std::string(kNotMainWindow)});
  }
  auto folder = existing_bot_dir(root.path, id);
  if (!folder) return std::unexpected(to_ipc_error(BotError{std::move(folder.error())}));
  return std::move(*folder);
}

// Passes a store result on: the value is moved out, and an error sentence gets its kind from
// to_ipc_error.
template <typename T>
Answer<T> answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(to_ipc_error(BotError{std::move(result.error())}));
  return std::move(*result);
}

Answer<std::vector<BotMcpServer>> bots_mcp_servers(ipc::CallingWindow window, Root root, std::string id) {
  auto folder = bot_folder(window, *root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return answer(load_mcp_servers(*folder));
}

Answer<BotMcpReview> bots_mcp_review(ipc::CallingWindow window, Root root, std::string id, std::string config) {
  auto folder = bot_folder(window, *root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return answer(review_config(*folder, config));
}

// The digest ties this call to an earlier review: text that was changed since then no longer
// matches and is not saved.
Answer<std::vector<BotMcpServer>> bots_mcp_add_reviewed(ipc::CallingWindow window, Root root, std::string id,
                                                        std::string config, std::string digest) {
  auto folder = bot_folder(window, *root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return answer(save_reviewed_config(*folder, config, digest));
}

// Fails in two ways. An unreadable configuration or unknown name is a command error, while a
// server that does not pass the probe is a normal answer holding McpProbeFailed, so the page can
// show it as the test's result.
Answer<BotMcpProbe> bots_mcp_probe(ipc::CallingWindow window, Root root, std::string id, std::string name) {
  auto folder = bot_folder(window, *root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The page sends just a name; what gets probed is the entry saved in the bot's folder.
  auto servers = read_mcp_json(*folder);
  if (!servers) return std::unexpected(to_ipc_error(BotError{std::move(servers.error())}));
  // The pointer comes from servers, which has to stay alive and unchanged until the probe returns.
  const auto* entry = servers->find(name);
  if (entry == nullptr) return std::unexpected(to_ipc_error(BotError{std::string(kNoMcpServerWithThatName)}));
  auto tools = mcp::probe_server(*folder, *entry);
  if (!tools) return BotMcpProbe(McpProbeFailed{std::move(tools.error())});
  return BotMcpProbe(McpProbeConnected{std::move(*tools)});
}

Answer<std::vector<BotMcpServer>> bots_mcp_remove(ipc::CallingWindow window, Root root, std::string id,
                                                  std::string name) {
  auto folder = bot_folder(window, *root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return answer(remove_mcp_server(*folder, name));
}

using ipc::RunMode;

}  // namespace

constinit const ipc::CommandEntry kBotsMcpServersCommand = ipc::command<&bots_mcp_servers>(
    {.name = "bots_mcp_servers",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "The MCP servers a bot has, by name and where each runs. Their secrets are not listed."});
constinit const ipc::CommandEntry kBotsMcpReviewCommand = ipc::command<&bots_mcp_review>(
    {.name = "bots_mcp_review",
     .args = {"id", "config"},
     .run = RunMode::Blocking,
     .doc = "Reviews the configured endpoint(s) without launching anything or returning authentication data."});
// The names must stand in the order of the handler's parameters. All three are strings, so
// swapping config and digest here would still compile and hand each to the wrong parameter.
constinit const ipc::CommandEntry kBotsMcpAddReviewedCommand = ipc::command<&bots_mcp_add_reviewed>(
    {.name = "bots_mcp_add_reviewed",
     .args = {"id", "config", "digest"},
     .run = RunMode::Blocking,
     .doc = "Saves a reviewed configuration when its digest still matches."});
// Run as Blocking because the probe has to wait for the server's replies.
constinit const ipc::CommandEntry kBotsMcpProbeCommand = ipc::command<&bots_mcp_probe>(
    {.name = "bots_mcp_probe",
     .args = {"id", "name"},
     .run = RunMode::Blocking,
     .doc = "Tests a saved server by initialization and tool discovery, not by calling the tools."});
constinit const ipc::CommandEntry kBotsMcpRemoveCommand = ipc::command<&bots_mcp_remove>(
    {.name = "bots_mcp_remove",
     .args = {"id", "name"},
     .run = RunMode::Blocking,
     .doc = "Takes an MCP server out of a bot. Returns the bot's servers after it."});

}  // namespace tarn::bots
