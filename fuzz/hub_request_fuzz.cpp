// Any bytes sent to the hook hub's socket, the way a program in a terminal can:
// the hub never gives a broken HTTP answer and goes on serving. "@TOKEN@" in
// an input stands for the session's real token, so inputs reach the routes
// behind the token check.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/agents/hook_hub.hpp"
#include "core/agents/hub_address.hpp"
#include "fuzz_check.hpp"

namespace {

namespace json = tarn_core::json;
using tarn_fuzz::check;

constexpr std::string_view kSession = "fuzz";

struct TakeAll : tarn_core::agents::HookSink {
  bool deliver(tarn_core::agents::HookEvent) override { return true; }
};

struct EchoTool : tarn_core::agents::ToolHandler {
  tarn_core::agents::ToolOutcome call(const std::string&, const std::string&, const json::Value& arguments,
                           const std::string&) override {
    return arguments;
  }
};

struct AllowAll : tarn_core::agents::GateHandler {
  tarn_core::agents::GateDecision decide(const std::string&, const json::Value&) override { return {"fuzz", true}; }
};

struct Hub {
  std::shared_ptr<tarn_core::agents::HookHub> hub;
  std::string socket;
  std::string token;
};

Hub& hub() {
  static Hub* made = [] {
    char folder[] = "/tmp/tarn-hub-fuzz-XXXXXX";
    check(::mkdtemp(folder) != nullptr, "a scratch folder for the hub");
    auto* h = new Hub{tarn_core::agents::HookHub::start(folder), std::string(folder) + "/" +
                                                        std::string(tarn_core::agents::hub_address::kSocketFile), {}};
    check(h->hub->status().listening, "the hub listens");
    h->hub->register_session(std::string(kSession), std::make_shared<TakeAll>());
    h->hub->set_tool_handler(std::make_shared<EchoTool>());
    h->hub->set_gate_handler(std::make_shared<AllowAll>());
    h->token = h->hub->session_token(std::string(kSession));
    return h;
  }();
  return *made;
}

std::string with_token(std::string text, const std::string& token) {
  for (std::size_t at = text.find("@TOKEN@"); at != std::string::npos; at = text.find("@TOKEN@", at + token.size())) {
    text.replace(at, 7, token);
  }
  return text;
}

struct Exchange {
  std::string answer;
};

// Sends `request`, ends the sending side and reads the answer to its end.
Exchange send_and_read(const std::string& socket_path, const std::string& request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "a socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  check(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "the hub accepts");
  Exchange done;
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t wrote = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (wrote <= 0) break;  // the hub may answer and close before reading it all
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  ::shutdown(fd, SHUT_WR);
  char block[4096];
  ssize_t got;
  while ((got = ::recv(fd, block, sizeof block, 0)) > 0) done.answer.append(block, static_cast<std::size_t>(got));
  ::close(fd);
  return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Hub& h = hub();
  const std::string request = with_token(std::string(reinterpret_cast<const char*>(data), size), h.token);
  const Exchange done = send_and_read(h.socket, request);
  // The hub may close a connection unanswered (at its connection limit, or
  // closed while the request was still coming); any answer that comes is whole.
  if (done.answer.empty()) return 0;
  check(done.answer.starts_with("HTTP/1.1 ") && done.answer.find("\r\n\r\n") != std::string::npos,
        "every request gets one whole HTTP answer");
  return 0;
}
