// Tunnels against real services on the loopback address: a Python web
// server, a listener that answers on IPv6 only, one that closes at once, and
// a desktop that grants no credit.

#include "server/tunnel.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "core/unique_fd.hpp"
#include "server/host_link_test_support.hpp"
#include "server/python_http_test_support.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::tunnel {
namespace {

using namespace std::chrono_literals;
using test_link::PipeLink;
namespace wire = remote_wire;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// A tunnel thread on `channel` of `link`, with its control queue.
struct Tunnel {
  Tunnel(PipeLink& link, std::uint16_t port, std::uint32_t channel = 3) : channel(channel) {
    link.open_gate(channel);
    auto [sender, receiver] = make_control_queue();
    controls = std::move(sender);
    thread = std::thread(tunnel_io_thread, std::move(receiver), port, std::ref(*link.link), channel);
  }
  ~Tunnel() {
    controls.reset();
    thread.join();
  }
  std::uint32_t channel;
  ControlSender controls;
  std::thread thread;
};

// What a test service does with the one connection it accepts.
enum class Behaviour { Close, Echo, Drip };

// A service on an unused loopback port (IPv6 only with `v6`): it closes at
// once, echoes what it reads, or sends 80 single bytes 5 ms apart.
struct Listener {
  Listener(bool v6, Behaviour behaviour) {
    fd = tarn_core::UniqueFd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (v6) {
      int only = 1;
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      socklen_t n = sizeof a;
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t n = sizeof a;
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin_port);
    }
    ::listen(fd.get(), 4);
    thread = std::thread([this, behaviour] {
      tarn_core::UniqueFd peer(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char buffer[1024];
      ssize_t got;
      switch (behaviour) {
        case Behaviour::Close:
          return;
        case Behaviour::Echo:
          while ((got = ::recv(peer.get(), buffer, sizeof buffer, 0)) > 0) ::send(peer.get(), buffer, got, MSG_NOSIGNAL);
          return;
        case Behaviour::Drip:
          for (int i = 0; i < 80 && ::send(peer.get(), "x", 1, MSG_NOSIGNAL) == 1; ++i) {
            std::this_thread::sleep_for(5ms);
          }
          while (::recv(peer.get(), buffer, sizeof buffer, 0) > 0) {
          }
          return;
      }
    });
  }
  ~Listener() {
    ::shutdown(fd.get(), SHUT_RDWR);
    thread.join();
  }
  tarn_core::UniqueFd fd;
  std::uint16_t port = 0;
  std::thread thread;
};

TEST(Tunnel, CarriesARequestToAPythonWebServerAndItsPageBack) {
  const auto folder = test_support::make_temp_dir("site");
  test_support::write_file(folder / "index.html", "<h1>tunnelled page</h1>");
  test_http::PythonHttpServer service(folder);
  ASSERT_TRUE(service.port());
  PipeLink link;
  std::string page;
  {
    Tunnel tunnel(link, *service.port());
    tunnel.controls.try_send(control::TunnelData{bytes("GET /index.html HTTP/1.1\r\nHost: x\r\n")});
    tunnel.controls.try_send(control::TunnelData{bytes("Connection: close\r\n\r\n")});
    // One credit for each chunk written, then the desktop's side is done.
    ASSERT_TRUE(link.message<wire::message::TunnelCredit>(3));
    ASSERT_TRUE(link.message<wire::message::TunnelCredit>(3));
    tunnel.controls.try_send(control::TunnelClose{});
    while (auto data = link.event<wire::event::TunnelData>(3, {}, 2s)) page += text(data->data);
    ASSERT_TRUE(link.event<wire::event::TunnelClosed>(3));
  }
  EXPECT_NE(page.find("HTTP/1.0 200 OK"), std::string::npos) << page;
  EXPECT_NE(page.find("<h1>tunnelled page</h1>"), std::string::npos) << page;
  EXPECT_FALSE(link.has_gate(3));
  EXPECT_FALSE(link.message<wire::message::StreamFailed>(3, 200ms)) << "the stream lost nothing";
}

TEST(Tunnel, NothingListeningIsTheDesktopsError) {
  std::uint16_t port = 0;
  {
    Listener taken(false, Behaviour::Close);  // a port known to be free once it closes
    port = taken.port;
  }
  PipeLink link;
  Tunnel tunnel(link, port);
  auto error = link.event<wire::event::TunnelError>(3);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->message.starts_with("Nothing is listening on port " + std::to_string(port) +
                                         " on this host: Connection refused (os error 111)"))
      << error->message;
}

TEST(Tunnel, ReachesAServiceOnTheIpv6LoopbackOnly) {
  Listener service(true, Behaviour::Echo);
  PipeLink link;
  Tunnel tunnel(link, service.port);
  tunnel.controls.try_send(control::TunnelData{bytes("ping")});
  ASSERT_TRUE(link.message<wire::message::TunnelCredit>(3));
  auto echoed = link.event<wire::event::TunnelData>(3);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(text(echoed->data), "ping");
}

TEST(Tunnel, AServiceThatClosesAtOnceGivesTunnelClosedAlone) {
  Listener service(false, Behaviour::Close);
  PipeLink link;
  Tunnel tunnel(link, service.port);
  ASSERT_TRUE(link.event<wire::event::TunnelClosed>(3));
  EXPECT_EQ(link.count(3), 0u);
}

TEST(Tunnel, WithoutCreditThirtyTwoEventsArriveThenTheChannelFails) {
  Listener service(false, Behaviour::Drip);
  PipeLink link(300ms);
  {
    Tunnel tunnel(link, service.port);
    ASSERT_TRUE(test_link::eventually([&] { return !link.has_gate(3); }));
    // The desktop's next bytes find the channel gone: the tunnel ends.
    tunnel.controls.try_send(control::TunnelData{bytes("late")});
  }
  int data = 0;
  while (link.event<wire::event::TunnelData>(3, {}, 100ms)) ++data;
  EXPECT_EQ(data, 32);
  EXPECT_TRUE(link.message<wire::message::StreamFailed>(3));
  EXPECT_FALSE(link.event<wire::event::TunnelClosed>(3, {}, 100ms));
  EXPECT_FALSE(link.message<wire::message::TunnelCredit>(3, 100ms));
}

}  // namespace
}  // namespace tarn_server::tunnel
