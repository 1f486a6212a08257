#include "pty_daemon/protocol.hpp"

#include "core/debug_text.hpp"
#include "pty_daemon/output_line.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace pty_daemon {

namespace json = tarn_core::json;

namespace {

std::expected<void, int> write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t wrote = ::write(fd, line.data(), line.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (wrote == 0) return std::unexpected(EIO);
    line.remove_prefix(static_cast<size_t>(wrote));
  }
  return {};
}

}  // namespace

std::string encode_request_line(const Request& request) { return json::to_json_line(request); }

std::string encode_message_line(const Message& message) { return json::to_json_line(message); }

std::expected<Request, std::string> parse_daemon_request(std::string_view line) {
  auto request = json::from_json_line<Request>(line);
  // exec and chdir would cut these at a NUL and run something else.
  if (auto* create = request ? std::get_if<request::Create>(&*request) : nullptr) {
    auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    bool refused = has_nul(create->id) || has_nul(create->cwd) || has_nul(create->program);
    for (const auto& arg : create->args) refused = refused || has_nul(arg);
    for (const auto& [name, value] : create->env) refused = refused || has_nul(name) || has_nul(value);
    if (refused) return std::unexpected(std::string("a create request must not contain NUL characters"));
  }
  return request;
}

std::expected<Message, std::string> parse_daemon_message(std::string_view line) {
  // Output is nearly every line a client reads: its one shape skips the general reader.
  if (auto output = read_output_line(line)) return Message(std::move(*output));
  return json::from_json_line<Message>(line);
}

namespace daemon_host {
std::expected<void, int> encode_daemon_request(int fd, const Request& request) {
  return write_line(fd, encode_request_line(request));
}
}  // namespace daemon_host

std::expected<void, int> encode_daemon_message(int fd, const Message& message) {
  return write_line(fd, encode_message_line(message));
}

// ---- debug notation ---------------------------------------------------------

namespace {

using tarn_core::debug_quoted;

template <typename N>
std::string some(const std::optional<N>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

template <typename T, typename F>
std::string list(const std::vector<T>& items, F each) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += each(items[i]);
  }
  return out + "]";
}

struct DebugWriter {
  std::string operator()(const message::Created& m) const {
    return fmt::format("Created {{ id: {}, pid: {} }}", debug_quoted(m.id), some(m.pid));
  }
  std::string operator()(const message::Ok&) const { return "Ok"; }
  std::string operator()(const message::Error& m) const {
    return fmt::format("Error {{ message: {} }}", debug_quoted(m.message));
  }
  std::string operator()(const message::Sessions& m) const {
    return fmt::format("Sessions {{ ids: {} }}", list(m.ids, [](const std::string& s) { return debug_quoted(s); }));
  }
  std::string operator()(const message::Snapshot& m) const {
    return fmt::format("Snapshot {{ id: {}, data: {}, last_seq: {}, pid: {} }}", debug_quoted(m.id), debug_quoted(m.data),
                       m.last_seq, some(m.pid));
  }
  std::string operator()(const message::Output& m) const {
    return fmt::format("Output {{ id: {}, seq: {}, data: {} }}", debug_quoted(m.id), m.seq, debug_quoted(m.data));
  }
  std::string operator()(const message::Exit& m) const {
    return fmt::format("Exit {{ id: {}, code: {} }}", debug_quoted(m.id), some(m.code));
  }
  std::string operator()(const message::Foreground& m) const {
    return fmt::format("Foreground {{ id: {}, group: {} }}", debug_quoted(m.id), some(m.group));
  }
  std::string operator()(const message::Usage& m) const {
    return fmt::format("Usage {{ sessions: {} }}", list(m.sessions, [](const SessionUsage& u) {
                         return fmt::format("SessionUsage {{ id: {}, memory_kib: {}, cpu_millis: {} }}", debug_quoted(u.id),
                                            u.memory_kib, u.cpu_millis);
                       }));
  }
  std::string operator()(const message::Events& m) const {
    return fmt::format("Events {{ events: {} }}", list(m.events, [](const PendingEvent& e) {
                         return fmt::format("PendingEvent {{ harness: {}, payload: {} }}", debug_quoted(e.harness),
                                            debug_quoted(e.payload));
                       }));
  }
  std::string operator()(const message::Outside& m) const {
    return fmt::format("Outside {{ sessions: {} }}", list(m.sessions, [](const OutsideSession& s) {
                         return fmt::format("OutsideSession {{ id: {}, cwd: {}, program: {} }}", debug_quoted(s.id),
                                            debug_quoted(s.cwd), debug_quoted(s.program));
                       }));
  }
};

}  // namespace

std::string debug_text(const Message& message) { return std::visit(DebugWriter{}, message); }

}  // namespace pty_daemon
