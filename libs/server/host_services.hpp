#pragma once
// What the link session and the request handler use of the host's terminal
// daemon, hook hub, tunnels, watcher and port listing. The session owns the
// link and the dispatcher; these services sit behind this one interface, so
// each side can be built and tested on its own. `make_host_services` gives the
// program's implementation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "remote_wire/link_messages.hpp"
#include "remote_wire/requests.hpp"
#include "server/channel_control.hpp"
#include "server/link.hpp"

namespace tarn_server {

/// What a request reads of the session's hook hub; fixed once the hub started.
struct HubInfo {
  std::optional<std::filesystem::path> socket_path;  // none when the hub did not start
  std::optional<std::string> start_failure;          // why it did not start, when known
  std::string token;
};

class HostServices {
 public:
  virtual ~HostServices() = default;

  /// Starts the session's hook hub in `host_folder`; tool calls that agents
  /// make go to the desktop as agentTool events on their terminal's channel.
  /// Called once, before the session loop. Never fails: a hub that cannot
  /// listen shows it in `hub_info`.
  virtual void start_hook_hub(const std::filesystem::path& host_folder, Link& link) = 0;
  /// The hub's socket, start failure and token (empty until started).
  virtual HubInfo hub_info() const = 0;
  /// Hands the desktop's agentToolReply to the pending call `id`, but only
  /// when that call was forwarded on `channel`; otherwise drops it. Called by
  /// the session loop with the link lock held: it must not take it.
  virtual void complete_tool_call(const remote_wire::Uuid& id, std::uint32_t channel,
                                  tarn_core::json::Value result) = 0;

  /// Stream bodies, each run on a session thread of its own until its control
  /// queue closes. Each ends with `close_channel` under the link lock where
  /// its stream spends credits (attach and tunnel).
  virtual void watch_worktree(ControlReceiver controls, std::string path, Link& link, std::uint32_t channel) = 0;
  /// A terminal's input also comes through `lane`, which the stream opens.
  virtual void attach_terminal(ControlReceiver controls, std::shared_ptr<InputLane> lane,
                               remote_wire::message::TerminalAttach attach, Link& link, std::uint32_t channel) = 0;
  virtual void open_tunnel(ControlReceiver controls, std::uint16_t port, Link& link, std::uint32_t channel) = 0;

  /// The terminal requests, run on the request's worker thread, answered as
  /// the request handler answers them (success value or RpcFailure).
  virtual remote_wire::Outcome terminal_create(const remote_wire::request::TerminalCreate& request) = 0;
  virtual remote_wire::Outcome terminal_kill(const remote_wire::request::TerminalKill& request) = 0;
  virtual remote_wire::Outcome terminal_list() = 0;

  /// The TCP ports on which processes working in `worktree` (verified,
  /// absolute) listen, for the "ports" operation; a failure's text answers
  /// kind internal.
  virtual std::expected<std::vector<std::uint16_t>, std::string> worktree_ports(const std::filesystem::path& worktree) = 0;

  /// `--pty-daemon <folder>`: runs the host terminal daemon; the exit status.
  virtual int run_pty_daemon(const std::filesystem::path& folder) = 0;
  /// The relay's hand-over of a hook that the hub did not take to the
  /// terminal daemon named by TARN_PTY_DAEMON_DIR; true when it took it.
  virtual bool deliver_hook_to_daemon(const std::string& session, const std::string& harness,
                                      const std::string& payload) = 0;
};

/// The services that this build of tarn-server carries.
std::unique_ptr<HostServices> make_host_services();

/// Services that answer every call as unavailable: no hub, no daemon. Streams
/// report their error event and end; terminal creation and port listing fail.
std::unique_ptr<HostServices> make_unavailable_host_services();

}  // namespace tarn_server
