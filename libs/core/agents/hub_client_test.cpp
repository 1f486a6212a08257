#include "core/agents/hub_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "core/unique_fd.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::agents::hub_client {
namespace {

using namespace std::chrono_literals;

UniqueFd connect_to(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

// A listener that never accepts, its queue full: the connect gives up within
// the send limit, so the relay can hand the event on.
TEST(HubClient, ConnectToAFullQueueFailsWithinTheSendLimit) {
  const std::string path = (test_support::make_temp_dir("hub-client") / "hub.sock").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  UniqueFd waiting = connect_to(path);  // takes the one place in the queue

  auto answer = std::async(std::launch::async, [&] {
    return exchange(path, build_request("/agent-hook", "A: b", "C: d", "{}"), {.write_limit = 300ms, .read_limit = 300ms});
  });
  if (answer.wait_for(20s) != std::future_status::ready) {
    listener = UniqueFd();  // ends the stuck connect
    FAIL() << "the connect still waits";
  }
  auto got = answer.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Failure::Connect);
}

}  // namespace
}  // namespace tarn_core::agents::hub_client
