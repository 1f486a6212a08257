// A scripted stand-in for tarn-server, installed on test hosts by the real
// installer. It speaks the link's framing and does on demand what a real
// server will not: another protocol version, frames out of order, silence,
// floods (of large output too), a terminal's empty first screen and a gap in
// its output, a drop right after a request arrives, a tunnel that echoes or
// grants no credit, agent calls of a session not attached, any exit code. The script is
// $HOME/fake-peer (one word per line, some with a number), read again for
// every frame so a test can change its mind; what it saw goes
// to $HOME/fake-peer.log.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/release.hpp"
#include "remote_wire/frame_codec.hpp"
#include "remote_wire/turn_records.hpp"

namespace {

namespace fs = std::filesystem;
namespace wire = remote_wire;

fs::path home() {
  const char* value = std::getenv("HOME");
  return value ? fs::path(value) : fs::path("/");
}

std::map<std::string, long> read_script() {
  std::map<std::string, long> words;
  std::ifstream in(home() / "fake-peer");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream parts(line);
    std::string word;
    long number = 1;
    if (parts >> word) {
      parts >> number;
      words[word] = number;
    }
  }
  return words;
}

void log_line(const std::string& line) {
  std::ofstream out(home() / "fake-peer.log", std::ios::app);
  out << line << "\n";
}

wire::Uuid journal_id(bool fresh) {
  const fs::path file = home() / "fake-peer.journal";
  std::ifstream in(file);
  std::string text;
  if (!fresh && in >> text) {
    if (auto id = wire::parse_uuid(text)) return *id;
  }
  const wire::Uuid id = wire::random_uuid();
  std::ofstream(file) << wire::uuid_text(id) << "\n";
  return id;
}

struct Peer {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;

  bool send(std::uint32_t channel, wire::Message body, std::uint64_t seq_skip = 0, std::uint64_t ack_extra = 0) {
    sent += 1 + seq_skip;
    auto bytes = wire::encode_frame(wire::Frame{channel, sent, received + ack_extra, std::move(body)});
    if (!bytes) return false;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(1, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

wire::Message answer_for(const wire::Request& request, const std::map<std::string, long>& script) {
  if (script.contains("fail-requests")) {
    return wire::Message{wire::Outcome{wire::RpcFailure{wire::RpcFailureKind::PathNotFound, "No such file: a.txt"}}};
  }
  if (std::holds_alternative<wire::request::TerminalList>(request)) {
    tarn_core::json::Array names{tarn_core::json::Value("main")};
    return wire::Message{wire::Outcome{wire::OkValue{tarn_core::json::Value(std::move(names))}}};
  }
  // A turn starts on a clean worktree.
  if (const auto* worktree = std::get_if<wire::request::Worktree>(&request);
      worktree && std::holds_alternative<wire::operation::BeginTurn>(worktree->operation)) {
    const tarn_core::changes::TurnSnapshot clean{std::string(40, 'a'), {}, false};
    return wire::Message{wire::Outcome{wire::OkValue{tarn_core::json::to_value(clean)}}};
  }
  return wire::Message{wire::Outcome{wire::OkValue{tarn_core::json::Value()}}};
}

int serve(const std::string& host_id) {
  auto script = read_script();
  log_line("start " + host_id);
  if (script.contains("no-hello")) return 0;
  wire::FdSource input(0);
  auto first = wire::read_frame(input);
  if (!first || !*first) return 1;
  if (auto delay = script.find("hello-delay-ms"); delay != script.end()) {
    // A late hello is the fault this script plays.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
  }
  Peer peer;
  wire::message::Hello hello{static_cast<std::uint32_t>(script.contains("version") ? script.at("version") : 5), {}};
  if (!script.contains("no-journal")) hello.journal = journal_id(script.contains("journal-fresh"));
  auto greeting = wire::encode_frame(wire::Frame{0, 0, 0, wire::Message{hello}});
  if (!greeting || ::write(1, greeting->data(), greeting->size()) != static_cast<ssize_t>(greeting->size())) return 1;

  if (script.contains("bad-seq")) peer.send(0, wire::Message{wire::message::Pong{}}, 2);
  if (script.contains("bad-ack")) peer.send(0, wire::Message{wire::message::Pong{}}, 0, 5);
  const fs::path seen = home() / "fake-peer.seen";
  fs::create_directories(seen);
  for (;;) {
    auto frame = wire::read_frame(input);
    if (!frame || !*frame) return 0;
    peer.received = (*frame)->seq;
    script = read_script();
    const std::uint32_t channel = (*frame)->channel;
    auto& body = (*frame)->body;
    if (script.contains("silent")) continue;
    if (std::holds_alternative<wire::message::Ping>(body)) {
      peer.send(0, wire::Message{wire::message::Pong{}});
    } else if (auto* request = std::get_if<wire::message::Request>(&body)) {
      const std::string id = wire::uuid_text(request->id);
      const bool again = fs::exists(seen / id);
      log_line((again ? "again " : "request ") + id);
      if (script.contains("hold-requests")) continue;
      if (!again) std::ofstream(seen / id) << "seen\n";
      if (!again && script.contains("drop-first-request")) {
        if (script.contains("stay-away-after-drop")) std::ofstream(home() / "fake-peer") << "no-hello\n";
        return 0;
      }
      peer.send(channel, answer_for(request->request, script));
    } else if (std::holds_alternative<wire::message::WatchSubscribe>(body)) {
      const long count = script.contains("flood") ? script.at("flood") : 1;
      for (long i = 0; i < count; ++i) {
        peer.send(channel, wire::Message{wire::ServerEvent{wire::event::WatchChanged{{"src"}, false, false}}});
      }
    } else if (auto* attach = std::get_if<wire::message::TerminalAttach>(&body)) {
      const long count = script.contains("flood") ? script.at("flood") : 1;
      // Output as large as a server that ignores its credits may send.
      const std::string data(script.contains("output-bytes") ? script.at("output-bytes") : 1, 'x');
      if (script.contains("empty-snapshot")) {
        // A session attached before it printed anything: an empty screen at the stream's start.
        peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TerminalSnapshot{
                               "main", "", 0, std::nullopt, std::uint64_t{0}, std::uint64_t{0}, false}}});
      }
      for (long i = 0; i < count; ++i) {
        peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TerminalOutput{
                               "main", static_cast<std::uint32_t>(i + 1), data}}});
      }
      if (auto gap = script.find("gap-bytes"); gap != script.end()) {
        // The spool's bound dropped that many bytes after the flood, and five
        // chunks with them; one kept chunk follows.
        const auto dropped_to = static_cast<std::uint64_t>(count) * data.size() + static_cast<std::uint64_t>(gap->second);
        const auto after = static_cast<std::uint32_t>(count + 5);
        peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TerminalSnapshot{
                               "main", "", after, std::nullopt, dropped_to, dropped_to, true}}});
        peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TerminalOutput{"main", after + 1, "kept"}}});
      }
      if (auto exit = script.find("exit-code"); exit != script.end()) {
        peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TerminalExit{
                               "main", static_cast<std::int32_t>(exit->second)}}});
      }
      if (script.contains("agent-calls")) {
        // A hook and a tool call of another session, then of the attached one;
        // "hook-bytes" pads the hook's JSON text to that many bytes.
        tarn_core::json::Object fields{{"hook_event_name", tarn_core::json::Value("Stop")}};
        if (auto bytes = script.find("hook-bytes"); bytes != script.end()) {
          fields.set("pad", tarn_core::json::Value(std::string()));
          const std::size_t bare = tarn_core::json::write(tarn_core::json::Value(fields)).size();
          const auto wanted = static_cast<std::size_t>(bytes->second);
          fields.set("pad", tarn_core::json::Value(std::string(wanted > bare ? wanted - bare : 0, 'x')));
        }
        const tarn_core::json::Value stop(std::move(fields));
        for (const auto& [session, id] : {std::pair{std::string("other"), "00000000-0000-4000-8000-0000000000a1"},
                                          std::pair{attach->session, "00000000-0000-4000-8000-0000000000a2"}}) {
          peer.send(channel, wire::Message{wire::ServerEvent{wire::event::AgentHook{session, {{}, stop}}}});
          peer.send(channel, wire::Message{wire::ServerEvent{wire::event::AgentTool{
                                 session, *wire::parse_uuid(id), "tarn_status", tarn_core::json::Value()}}});
        }
      }
    } else if (std::holds_alternative<wire::message::StreamAbort>(body)) {
      log_line("abort " + std::to_string(channel));
    } else if (auto* open = std::get_if<wire::message::TunnelOpen>(&body)) {
      log_line("tunnel " + std::to_string(open->port));
    } else if (auto* data = std::get_if<wire::message::TunnelData>(&body)) {
      // An echo tunnel: the bytes come back, and each chunk earns its credit.
      log_line("up " + std::string(data->data.begin(), data->data.end()));
      if (!script.contains("no-credit")) peer.send(channel, wire::Message{wire::message::TunnelCredit{}});
      peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TunnelData{data->data}}});
      if (script.contains("tunnel-error")) {
        peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TunnelError{"connection refused"}}});
      }
    } else if (std::holds_alternative<wire::message::TunnelClose>(body)) {
      log_line("close " + std::to_string(channel));
      peer.send(channel, wire::Message{wire::ServerEvent{wire::event::TunnelClosed{}}});
    } else if (std::holds_alternative<wire::message::StreamCredit>(body)) {
      log_line("credit " + std::to_string(channel));
    } else if (auto* resize = std::get_if<wire::message::TerminalResize>(&body)) {
      log_line("resize " + std::to_string(resize->cols) + "x" + std::to_string(resize->rows));
    } else if (auto* reply = std::get_if<wire::message::AgentToolReply>(&body)) {
      log_line("reply " + wire::uuid_text(reply->id) + " " + tarn_core::json::write(reply->result));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc >= 2 ? argv[1] : "";
  if (first == "--version" && argc == 2) {
    std::cout << "tarn-server " << tarn_core::release::kServerVersion << "\n";
    return 0;
  }
  if (first == "--stdio") return serve(argc >= 3 ? argv[2] : "");
  std::cerr << "usage: fake_tarn_server --version | --stdio [host-id]\n";
  return 2;
}
