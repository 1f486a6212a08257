// A request head as a peer sends it to a sign-in's loopback port, read from a
// real connection: neither the ChatGPT sign-in nor a connector's accepts a head
// over 16 KiB, one with Transfer-Encoding, a Host other than its port, or a
// method other than GET, and what either accepts carries its own state.
//
// "{host}", "{state}" and "{iss}" in an input stand for the port's authority,
// its state and the expected issuer, so seeds can name them; the first byte
// adds that many KiB of header after the request line, so short inputs reach
// the size limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/accounts/callback_http.hpp"
#include "bots/accounts/callback_port.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"
#include "core/unique_fd.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;
namespace callback_http = tarn::bots::callback_http;
namespace oauth = tarn::bots::catalog_mcp_oauth;
namespace login = tarn::bots::chatgpt_login;

namespace {

constexpr std::string_view kChatGptState = "c2lnbi1pbi1zdGF0ZS1mb3ItdGhlLWZ1enplcg";

const oauth::CallbackPort& port() {
  static const oauth::CallbackPort opened = [] {
    auto port = oauth::open_callback_port(oauth::provider_endpoints(oauth::Provider::Github).issuer);
    check(port.has_value(), "a loopback callback port opens");
    return std::move(*port);
  }();
  return opened;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

callback_http::Listener& listener() {
  static callback_http::Listener opened = [] {
    auto listener = callback_http::Listener::open();
    check(listener.has_value(), "a loopback listener opens");
    return std::move(*listener);
  }();
  return opened;
}

// Connects `fd`, also when the engine's timeout alarm interrupts the call:
// the connection then goes on by itself.
bool connected(int fd, const sockaddr_in& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR) return false;
  pollfd ready{fd, POLLOUT, 0};
  while (::poll(&ready, 1, 10000) < 0 && errno == EINTR) {
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  if (error == 0 && (ready.revents & POLLOUT) == 0) error = ETIMEDOUT;
  errno = error;
  return error == 0;
}

// The head as the peer sent it to a loopback listener, as the sign-ins read it.
std::optional<std::string> read_from_socket(const std::string& bytes) {
  tarn_core::UniqueFd writer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int room = static_cast<int>(bytes.size()) + 65536;
  ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  // Each connection from another loopback address: two an input at thousands
  // of inputs a second, each left in TIME_WAIT, would use up one address's
  // local ports within seconds.
  static std::uint32_t next_source = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F000000U | (2 + next_source++ % 0xFFF0U));
  check(::bind(writer.get(), reinterpret_cast<sockaddr*>(&source), sizeof source) == 0, "the peer binds its address");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connected(writer.get(), address)) check(false, std::string("the peer connects: ") + std::strerror(errno));
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(writer.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;  // the rest would not fit: the head reader never needs it
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(writer.get(), SHUT_WR);
  callback_http::HeadReader heads(listener(), std::chrono::seconds(5));
  auto arrived = heads.next(std::chrono::seconds(10));
  check(arrived.has_value() && arrived->has_value(), "the head comes in or fails in its time");
  return std::move((*arrived)->head);
}

// What the head says, read plainly, for the properties.
struct Plain {
  std::string request_line;
  std::size_t head_size = std::string::npos;  // up to and with the empty line
  bool transfer_encoding = false;
  std::vector<std::string> hosts;
};

Plain read_plainly(std::string_view sent) {
  Plain plain;
  const std::size_t end = sent.find("\r\n\r\n");
  if (end != std::string_view::npos) plain.head_size = end + 4;
  std::string_view head = sent.substr(0, end);
  const std::size_t line_end = head.find("\r\n");
  plain.request_line = std::string(head.substr(0, line_end));
  head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!head.empty()) {
    const std::size_t cut = head.find("\r\n");
    const std::string_view field = head.substr(0, cut);
    head = cut == std::string_view::npos ? std::string_view() : head.substr(cut + 2);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(field.substr(0, colon));
    if (name == "transfer-encoding") plain.transfer_encoding = true;
    if (name == "host") plain.hosts.emplace_back(trimmed(field.substr(colon + 1)));
  }
  return plain;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view raw) {
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      value += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      value += raw[i];
    }
  }
  return value;
}

// Every "state" of the request target's query, percent-decoded.
std::vector<std::string> states(std::string_view request_line) {
  std::vector<std::string> found;
  const std::size_t first = request_line.find(' ');
  const std::size_t second = request_line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return found;
  const std::string_view target = request_line.substr(first + 1, second - first - 1);
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return found;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (percent_decoded(pair.substr(0, eq)) != "state") continue;
    found.push_back(eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1)));
  }
  return found;
}

void check_refusals(const Plain& plain, const std::string& authority) {
  check(plain.head_size <= callback_http::kHeadLimit, "a head over 16 KiB is never accepted");
  check(!plain.transfer_encoding, "a head with Transfer-Encoding is never accepted");
  check(plain.hosts.size() == 1 && plain.hosts.front() == authority, "a head for another Host is never accepted");
  check(plain.request_line.starts_with("GET "), "only a GET is accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const oauth::CallbackPort& connector = port();
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (const std::size_t filler = data[0] % 20; filler > 0) {
    const std::size_t line_end = text.find("\r\n");
    if (line_end != std::string::npos) text.insert(line_end + 2, "X-Filler: " + std::string(filler * 1024, 'f') + "\r\n");
  }
  std::string chatgpt_text = text, connector_text = text;
  replace_all(chatgpt_text, "{host}", connector.authority);
  replace_all(chatgpt_text, "{state}", kChatGptState);
  replace_all(connector_text, "{host}", connector.authority);
  replace_all(connector_text, "{state}", connector.state);
  replace_all(connector_text, "{iss}", connector.expected_issuer);

  if (const auto head = read_from_socket(chatgpt_text)) {
    check(head->size() <= callback_http::kHeadLimit, "the head read is at most 16 KiB");
    check(chatgpt_text.starts_with(*head), "the head read is the start of what was sent");
    if (const auto callback = login::accepted_callback(*head, connector.authority, kChatGptState)) {
      const Plain plain = read_plainly(chatgpt_text);
      check_refusals(plain, connector.authority);
      check(callback->state == kChatGptState, "an accepted ChatGPT callback carries the expected state");
      check(callback->kind != login::CallbackResult::Kind::NotCallback, "an accepted ChatGPT callback is one");
    }
  }
  if (const auto head = read_from_socket(connector_text)) {
    const oauth::CallbackCheck callback = oauth::callback_receiver(connector, *head);
    if (callback.kind != oauth::CallbackCheck::Kind::NotValid) {
      const Plain plain = read_plainly(connector_text);
      check_refusals(plain, connector.authority);
      const auto sent = states(plain.request_line);
      check(sent.size() == 1 && sent.front() == connector.state, "an accepted connector callback carries its state");
    }
  }
  return 0;
}
