#include <cstdlib>
#include <memory>

#include "pty_daemon/client.hpp"
#include "server/hook_bridge.hpp"
#include "server/host_hub.hpp"
#include "server/host_services.hpp"
#include "server/port_listing.hpp"
#include "server/state_folder.hpp"
#include "server/terminal_daemon.hpp"
#include "server/terminal_requests.hpp"
#include "server/tunnel.hpp"
#include "server/watch.hpp"

namespace tarn_server {

namespace fs = std::filesystem;
namespace wire = remote_wire;

namespace {

// The host's own terminal daemon, hook hub, tunnels, watcher and port listing.
class HostServicesImpl final : public HostServices {
 public:
  HostServicesImpl() {
    settings_.daemon_folder = daemon_dir(server_state_dir());
    settings_.program = executable_path();
  }

  void start_hook_hub(const fs::path& host_folder, Link& link) override { hub_ = HostHub::start(host_folder, link); }
  HubInfo hub_info() const override { return hub_ ? hub_->info() : HubInfo{}; }
  void complete_tool_call(const wire::Uuid& id, std::uint32_t channel, tarn_core::json::Value result) override {
    if (hub_) hub_->complete_tool_call(id, channel, std::move(result));
  }

  void watch_worktree(ControlReceiver controls, std::string path, Link& link, std::uint32_t channel) override {
    watch::worktree_watcher_thread(std::move(controls), std::move(path), link, channel);
  }
  void attach_terminal(ControlReceiver controls, std::shared_ptr<InputLane> lane, wire::message::TerminalAttach attach,
                       Link& link, std::uint32_t channel) override {
    if (!hub_) {  // the session starts the hub before its loop
      (void)send_event(link, channel,
                       wire::event::TerminalError{attach.session, "no session " + attach.session + ": no hook hub"});
      auto held = link.lock();
      (void)close_channel(link, channel);
      return;
    }
    hook_bridge::hook_bridge_thread(std::move(controls), std::move(attach),
                                    hook_bridge::StreamContext{link, *hub_, settings_.daemon_folder}, channel,
                                    std::move(lane));
  }
  void open_tunnel(ControlReceiver controls, std::uint16_t port, Link& link, std::uint32_t channel) override {
    tunnel::tunnel_io_thread(std::move(controls), port, link, channel);
  }

  wire::Outcome terminal_create(const wire::request::TerminalCreate& request) override {
    const auto hub_env = hub_ ? hub_->agent_env(request.session) : std::vector<std::pair<std::string, std::string>>{};
    return terminal_daemon::create_terminal(request, hub_env, settings_);
  }
  wire::Outcome terminal_kill(const wire::request::TerminalKill& request) override {
    return terminal_daemon::kill_terminal(request, settings_);
  }
  wire::Outcome terminal_list() override { return terminal_daemon::list_terminals(settings_); }

  std::expected<std::vector<std::uint16_t>, std::string> worktree_ports(const fs::path& worktree) override {
    return tunnel::list_worktree_ports(worktree);
  }

  int run_pty_daemon(const fs::path& folder) override { return terminal_daemon::pty_daemon_mode(folder); }
  bool deliver_hook_to_daemon(const std::string& session, const std::string& harness,
                              const std::string& payload) override {
    const char* folder = std::getenv("TARN_PTY_DAEMON_DIR");
    return folder != nullptr && pty_daemon::client::deliver_hook_event(folder, session, harness, payload);
  }

 private:
  terminal_daemon::TerminalSettings settings_;
  std::unique_ptr<HostHub> hub_;
};

}  // namespace

std::unique_ptr<HostServices> make_host_services() { return std::make_unique<HostServicesImpl>(); }

}  // namespace tarn_server
