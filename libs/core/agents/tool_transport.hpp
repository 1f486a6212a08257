#pragma once
// The client half of an agent's tool call: one POST to the hub's
// `/agent-tool`, every failure turned into one fixed sentence for the agent;
// image results saved as files; and the `--cli` mode built on it.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn_core::agents::tool_transport {

/// The answer to an agent whose call the hub took and then ended without a
/// word: also what a host says when the desktop's answer does not come.
inline constexpr std::string_view kDesktopSilent = "The Tarn desktop did not answer. Check the connection.";

struct ToolCallContext {
  std::optional<std::string> session_id;
  std::optional<std::string> agent;
};

/// The context of this process: `TARN_SESSION_ID`, and the given agent.
ToolCallContext tool_context_from_env(std::optional<std::string> agent);

/// The read limit of a call: `waitSeconds` (a JSON integer of 0 or more) plus
/// 30 s, never under 120 s, saturating.
std::chrono::milliseconds read_limit_for(const json::Value& arguments);

/// The tool's answer (the whole JSON body of a 200), or the fixed sentence of
/// the failure (no session, unreachable, no answer in time, the connection
/// ended without an answer, bad answer, 404, 401, 403, 503, or "Tarn could not run
/// the tool ({status line})." for any other status).
std::expected<json::Value, std::string> call_tool(const ToolCallContext& context, const std::string& tool,
                                                  const json::Value& arguments);

/// The call the hub recorded under `pass` for the session, run once, with
/// the failures of `call_tool`.
std::expected<json::Value, std::string> call_passed_tool(const ToolCallContext& context, const std::string& pass);

/// The image folder inside `temp_root`: "tarn-images-<uid>", this user's own.
std::filesystem::path image_folder(const std::filesystem::path& temp_root);

/// The image folder `--cli` saves into: the one in TMPDIR, else in /tmp.
std::filesystem::path default_image_folder();

/// Decodes an image result (`data` base64, `mimeType`) into a new file (0600)
/// named by a random UUID in `folder`, made this user's private folder (0700)
/// when missing; its path, or the failure's message, also when `folder` is a
/// link or another user's.
std::expected<std::filesystem::path, std::string> save_tool_image(const json::Value& image,
                                                                  const std::filesystem::path& folder);

/// The tools a session is offered: the agent tool list.
json::Array tools_for_session(const std::optional<std::string>& session_id);

struct CliIo {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::filesystem::path image_folder;  // empty: the image folder in TMPDIR or /tmp
  // The tools of a session the program knows beyond the agents' (a bot's),
  // given by the layer that owns them; none, or unset: the agent tool list.
  std::function<std::optional<json::Array>(const std::string& session_id)> session_tools;
};

/// `--cli` mode: nullopt unless element 1 of `args` is `--cli`, else the exit
/// code (0 done, 1 the call failed or answered an error, 2 bad arguments).
std::optional<int> cli_tool_transport(const std::vector<std::string>& args, const CliIo& io);

/// `--tool-pass <word>` mode: nullopt unless element 1 of `args` is
/// `--tool-pass`; "list" and "help" answer as `--cli list` and `--cli help`,
/// and a pass runs the call the gate admitted under it (call_passed_tool),
/// with the exit codes of `--cli`.
std::optional<int> cli_tool_pass(const std::vector<std::string>& args, const CliIo& io);

}  // namespace tarn_core::agents::tool_transport
