#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "server/host_services.hpp"

namespace tarn_server {
namespace wire = remote_wire;

namespace {

wire::Outcome internal(std::string message) { return wire::RpcFailure{wire::RpcFailureKind::Internal, std::move(message)}; }

class UnavailableHostServices final : public HostServices {
 public:
  void start_hook_hub(const std::filesystem::path&, Link&) override {}
  HubInfo hub_info() const override { return {}; }
  void complete_tool_call(const wire::Uuid&, std::uint32_t, tarn_core::json::Value) override {}

  void watch_worktree(ControlReceiver, std::string, Link& link, std::uint32_t channel) override {
    send_event(link, channel, wire::event::WatchError{"Watching files is unavailable on this host."});
  }
  void attach_terminal(ControlReceiver, std::shared_ptr<InputLane>, wire::message::TerminalAttach attach, Link& link,
                       std::uint32_t channel) override {
    send_event(link, channel,
               wire::event::TerminalError{attach.session,
                                          fmt::format("no session {}: the terminal daemon did not start", attach.session)});
    auto held = link.lock();
    (void)close_channel(link, channel);
  }
  void open_tunnel(ControlReceiver, std::uint16_t port, Link& link, std::uint32_t channel) override {
    send_event(link, channel,
               wire::event::TunnelError{fmt::format("Nothing is listening on port {} on this host: tunnels are unavailable", port)});
    auto held = link.lock();
    (void)close_channel(link, channel);
  }

  wire::Outcome terminal_create(const wire::request::TerminalCreate&) override {
    return internal("the terminal daemon did not start");
  }
  // With no daemon there is no session to end and none to list.
  wire::Outcome terminal_kill(const wire::request::TerminalKill&) override { return wire::OkValue{}; }
  wire::Outcome terminal_list() override { return wire::OkValue{tarn_core::json::Value(tarn_core::json::Array{})}; }

  std::expected<std::vector<std::uint16_t>, std::string> worktree_ports(const std::filesystem::path&) override {
    return std::unexpected("Listing ports is unavailable on this host.");
  }
  int run_pty_daemon(const std::filesystem::path&) override {
    std::fputs("the terminal daemon is unavailable in this build\n", stderr);
    return 1;
  }
  bool deliver_hook_to_daemon(const std::string&, const std::string&, const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<HostServices> make_unavailable_host_services() { return std::make_unique<UnavailableHostServices>(); }

}  // namespace tarn_server
