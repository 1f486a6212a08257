#include "core/agents/hub_places.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/unique_fd.hpp"

namespace tarn_core::agents {
namespace {

// The hub's end of a connection, and whether its reading side was shut.
struct Connection {
  Connection() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    hub = UniqueFd(pair[0]);
    client = UniqueFd(pair[1]);
  }
  bool shut() const {
    char byte;
    return ::recv(hub.get(), &byte, 1, MSG_DONTWAIT) == 0;
  }
  UniqueFd hub;
  UniqueFd client;
};

TEST(HubPlaces, AFullHubGivesANewcomerAPlaceOfTheGreediestPeerStillReading) {
  auto places = std::make_shared<HubPlaces>(4);
  std::vector<Connection> connections(8);
  std::vector<HubPlace> held;
  for (int i = 0; i < 3; ++i) held.push_back(places->take(connections[i].hub.get(), 100));
  held.push_back(places->take(connections[3].hub.get(), 200));
  ASSERT_EQ(places->held(), 4u);

  // The peer holding the most only swaps places with itself: it is refused.
  EXPECT_FALSE(places->take(connections[4].hub.get(), 100));
  // Another gets the place of the greediest peer's oldest reading connection.
  held[0].read_done();
  HubPlace newcomer = places->take(connections[5].hub.get(), 300);
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(places->held(), 4u);
  EXPECT_FALSE(connections[0].shut()) << "its request was read";
  EXPECT_TRUE(connections[1].shut());
  EXPECT_FALSE(connections[2].shut());
  EXPECT_FALSE(connections[3].shut());

  // 100 holds two now: a peer of one takes its last reading one; then 200,
  // holding two itself, is refused.
  held.push_back(places->take(connections[6].hub.get(), 200));
  ASSERT_TRUE(held.back());
  EXPECT_TRUE(connections[2].shut());
  EXPECT_FALSE(places->take(connections[7].hub.get(), 200));

  // Only connections still reading give their place away.
  held[3].read_done();
  held[4].read_done();
  EXPECT_FALSE(places->take(connections[7].hub.get(), 400));
  EXPECT_FALSE(connections[3].shut());
  EXPECT_FALSE(connections[6].shut());

  // The places given away are not given back twice.
  EXPECT_EQ(places->held(), 4u);
  held[1].release();
  held[2].release();
  EXPECT_EQ(places->held(), 4u);
  held[0].release();
  EXPECT_EQ(places->held(), 3u);
}

TEST(HubPlaces, PeerProcessIsTheOtherEnd) {
  Connection connection;
  EXPECT_EQ(peer_process(connection.hub.get()), ::getpid());
  EXPECT_EQ(peer_process(-1), 0);
}

}  // namespace
}  // namespace tarn_core::agents
