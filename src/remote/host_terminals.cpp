#include "remote/host_terminals.hpp"

#include <future>
#include <thread>

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "core/thread_name.hpp"
#include "pty_daemon/pty.hpp"
#include "remote/ssh.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn::remote::host_terminals {
namespace {

using Kind = RemoteTerminalError::Kind;

bool dimension_ok(std::uint16_t value) { return value >= 1 && value <= kMaxTerminalDimension; }

// The session by id while it still holds a key.
std::shared_ptr<RemoteTerminalSession> keyed(RemoteTerminalRegistry& table, std::string_view id) {
  std::lock_guard lock(table.mutex);
  for (const auto& [key, session] : table.by_key) {
    if (session->id == id) return session;
  }
  return nullptr;
}

void finish(RemoteTerminalSession& session) {
  std::lock_guard lock(session.lifecycle_mutex);
  session.finished = true;
  session.lifecycle.notify_all();
}

}  // namespace

std::string RemoteTerminalError::text() const {
  switch (kind) {
    case Kind::KeyInUse:
      return "This remote workspace already has an attached terminal";
    case Kind::TooMany:
      return fmt::format("At most {} remote terminals can be attached at once", kMaxRemoteTerminals);
    case Kind::BadDimensions:
      return fmt::format("Terminal dimensions must be between 1 and {}", kMaxTerminalDimension);
    case Kind::NotAttached:
      return "This remote terminal is no longer attached";
    case Kind::Closing:
      return "Tarn is closing its remote connections";
    case Kind::InputTooLarge:
      return fmt::format("Send at most {} bytes of terminal input at a time", kMaxTerminalInput);
    case Kind::InputBackedUp:
      return "Remote terminal input is backed up. Try again shortly";
    case Kind::UnknownFrame:
      return "Unknown remote terminal output frame";
    case Kind::Io:
      return fmt::format("Could not {} the remote terminal: {}", action, message);
  }
  return {};
}

bool detach_remote_terminal(RemoteTerminalRegistry& table, const std::string& key, const std::string& id) {
  std::lock_guard lock(table.mutex);
  table.by_id.erase(id);
  auto found = table.by_key.find(key);
  if (found == table.by_key.end() || found->second->id != id) return false;
  table.by_key.erase(found);
  return true;
}

std::expected<std::string, RemoteTerminalError> open_remote_terminal(
    const std::shared_ptr<RemoteTerminalRegistry>& table, const std::string& key, TerminalCommand command,
    std::uint16_t cols, std::uint16_t rows, EventSink sink, std::shared_ptr<void> guard) {
  if (!dimension_ok(cols) || !dimension_ok(rows)) return std::unexpected(RemoteTerminalError::of(Kind::BadDimensions));
  auto session = std::make_shared<RemoteTerminalSession>(boost::uuids::to_string(boost::uuids::random_generator()()));
  {
    std::lock_guard lock(table->mutex);
    if (table->closing) return std::unexpected(RemoteTerminalError::of(Kind::Closing));
    if (table->by_key.contains(key)) return std::unexpected(RemoteTerminalError::of(Kind::KeyInUse));
    if (table->by_id.size() >= kMaxRemoteTerminals) return std::unexpected(RemoteTerminalError::of(Kind::TooMany));
    table->by_key.emplace(key, session);
    table->by_id.emplace(session->id, session);
  }
  const auto never_started = [&] {
    detach_remote_terminal(*table, key, session->id);
    finish(*session);
  };
  auto answer = std::make_shared<std::promise<std::expected<void, RemoteTerminalError>>>();
  auto result = answer->get_future();
  try {
    std::thread pump([session, command = std::move(command), cols, rows, weak = std::weak_ptr(table), key,
                      sink = std::move(sink), answer, guard = std::move(guard), timings = table->timings]() mutable {
      open_ssh_pty(session, std::move(command), cols, rows, std::move(weak), key, std::move(sink),
                   [answer, &guard](std::expected<void, RemoteTerminalError> started) {
                     // A start that failed frees what it held before the caller hears of it.
                     if (!started) guard.reset();
                     answer->set_value(std::move(started));
                   },
                   timings);
      guard.reset();  // released when the run is over
    });
    tarn_core::name_thread(pump.native_handle(), "remote-terminal");
    pump.detach();
  } catch (const std::system_error& e) {
    never_started();
    return std::unexpected(RemoteTerminalError::io("start", e.what()));
  }
  std::expected<void, RemoteTerminalError> started;
  try {
    started = result.get();
  } catch (const std::future_error& e) {
    never_started();
    return std::unexpected(RemoteTerminalError::io("start", e.what()));
  }
  if (!started) return std::unexpected(started.error());
  return session->id;
}

void close_keyed_terminal(RemoteTerminalRegistry& table, std::string_view key) {
  std::lock_guard lock(table.mutex);
  auto found = table.by_key.find(key);
  if (found == table.by_key.end()) return;
  found->second->closed = true;
  table.by_key.erase(found);
}

void close_remote_terminal(RemoteTerminalRegistry& table, std::string_view id) {
  std::lock_guard lock(table.mutex);
  for (auto it = table.by_key.begin(); it != table.by_key.end();) {
    if (it->second->id == id) {
      it->second->closed = true;
      it = table.by_key.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<RemoteTerminalSession> find_remote_terminal(RemoteTerminalRegistry& table, std::string_view id) {
  return keyed(table, id);
}

std::expected<void, RemoteTerminalError> write_remote_terminal(RemoteTerminalRegistry& table, std::string_view id,
                                                               std::string_view data) {
  if (data.size() > kMaxTerminalInput) return std::unexpected(RemoteTerminalError::of(Kind::InputTooLarge));
  auto session = keyed(table, id);
  if (!session) return std::unexpected(RemoteTerminalError::of(Kind::NotAttached));
  std::lock_guard lock(session->input_mutex);
  if (!session->input || session->closed || session->ended) {
    return std::unexpected(RemoteTerminalError::of(Kind::NotAttached));
  }
  switch (session->input->writer.try_send(std::string(data))) {
    case remote_wire::SendResult::Sent:
      return {};
    case remote_wire::SendResult::Full:
      return std::unexpected(RemoteTerminalError::of(Kind::InputBackedUp));
    case remote_wire::SendResult::Closed:
      break;
  }
  return std::unexpected(RemoteTerminalError::of(Kind::NotAttached));
}

std::expected<void, RemoteTerminalError> resize_remote_terminal(RemoteTerminalRegistry& table, std::string_view id,
                                                                std::uint16_t cols, std::uint16_t rows) {
  if (!dimension_ok(cols) || !dimension_ok(rows)) return std::unexpected(RemoteTerminalError::of(Kind::BadDimensions));
  auto session = keyed(table, id);
  if (!session) return std::unexpected(RemoteTerminalError::of(Kind::NotAttached));
  std::lock_guard lock(session->input_mutex);
  if (!session->input || session->closed || session->ended) {
    return std::unexpected(RemoteTerminalError::of(Kind::NotAttached));
  }
  if (auto done = pty_daemon::pty::resize(session->input->master, rows, cols); !done) {
    return std::unexpected(RemoteTerminalError::io("resize", done.error()));
  }
  return {};
}

std::expected<void, RemoteTerminalError> ack_remote_terminal(RemoteTerminalRegistry& table, std::string_view id,
                                                             std::uint32_t seq) {
  auto session = keyed(table, id);
  if (!session) return {};
  std::lock_guard lock(session->credit_mutex);
  if (seq > session->sent_seq) return std::unexpected(RemoteTerminalError::of(Kind::UnknownFrame));
  if (seq > session->acked_seq) {
    session->acked_seq = seq;
    session->last_ack = Clock::now();
  }
  return {};
}

void shutdown_remote_terminals(RemoteTerminalRegistry& table, std::chrono::milliseconds wait) {
  std::vector<std::shared_ptr<RemoteTerminalSession>> sessions;
  {
    std::lock_guard lock(table.mutex);
    table.closing = true;
    table.by_key.clear();
    for (auto& [id, session] : table.by_id) sessions.push_back(session);
    table.by_id.clear();
    for (auto& session : sessions) session->closed = true;
  }
  const auto deadline = Clock::now() + wait;
  for (auto& session : sessions) {
    std::unique_lock lock(session->lifecycle_mutex);
    session->lifecycle.wait_until(lock, deadline, [&] { return session->finished; });
  }
}

std::expected<TerminalCommand, std::string> host_shell_command(std::string_view host_id, std::string_view alias) {
  if (!remote_wire::parse_uuid(host_id)) return std::unexpected(std::string("Invalid SSH host"));
  auto base = ssh::base_command(alias);
  if (!base) return std::unexpected(std::move(base.error()));
  TerminalCommand command;
  command.program = base->program;
  command.args = std::move(base->args);
  for (const char* arg : {"-o", "ClearAllForwardings=yes", "-tt", "-e", "none", "--"}) command.args.emplace_back(arg);
  command.args.emplace_back(alias);
  command.args.emplace_back(R"(cd "$HOME" || exit 1; exec "${SHELL:-/bin/sh}" -l)");
  command.env = base->env.set;
  return command;
}

}  // namespace tarn::remote::host_terminals
