#include "remote/previews.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "base/loopback_peer.hpp"
#include "core/thread_name.hpp"

namespace tarn::remote::preview {
namespace {

namespace sc = server_connection;
namespace wire = remote_wire;
using State = RemotePreviewState;
using Shared = PreviewEntry::Shared;
constexpr std::string_view kLinkLost = "The connection to the host was lost.";

void set_state(Shared& shared, State state, std::optional<std::string> detail) {
  std::lock_guard lock(shared.mutex);
  shared.record.state = state;
  shared.record.detail = std::move(detail);
}

State state_of(Shared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.record.state;
}

// Parks up to `wait`, woken early by a stop or a restart.
void park(Shared& shared, std::chrono::milliseconds wait) {
  std::unique_lock lock(shared.mutex);
  shared.wake.wait_for(lock, wait);
}

// Accepts one waiting connection: its socket, -1 when none waits, -2 on a hard error.
int accept_one(int listener, sockaddr_storage& peer) {
  for (;;) {
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return -2;
  }
}

void upstream(int fd, ChannelSender<std::string> upload) {
  std::string buffer(kLocalRead, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (!upload.send(std::string(buffer.data(), static_cast<std::size_t>(got)))) break;
  }
  ::close(fd);
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t wrote = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += static_cast<std::size_t>(wrote);
  }
  return true;
}

void downstream(int fd, ChannelReceiver<sc::TunnelItem> download, std::shared_ptr<std::atomic<std::size_t>> live) {
  bool orderly = false;
  while (auto item = download.receive()) {
    if (const auto* bytes = std::get_if<std::string>(&*item)) {
      if (!write_all(fd, *bytes)) break;
      continue;
    }
    orderly = std::get<sc::TunnelEnd>(*item) == sc::TunnelEnd::Closed;
    break;
  }
  if (orderly) {
    ::shutdown(fd, SHUT_RDWR);
  } else {
    // The tunnel failed: the close resets the connection.
    linger off{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::shutdown(fd, SHUT_RD);
  }
  ::close(fd);
  live->fetch_sub(1);
}

// Hands one accepted connection to its two threads; false closes it.
bool serve(int fd, PreviewTransport& transport, std::uint16_t port, const PreviewTimings& timings,
           const std::shared_ptr<std::atomic<std::size_t>>& live) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return false;
  timeval timeout{static_cast<time_t>(timings.write_timeout.count()), 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return false;
  const int reader = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) return false;
  const int writer = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (writer < 0) {
    ::close(reader);
    return false;
  }
  auto tunnel = transport.open_tunnel(port);
  if (!tunnel) {
    ::close(reader);
    ::close(writer);
    return false;
  }
  live->fetch_add(1);
  try {
    std::thread down(downstream, writer, std::move(tunnel->download), live);
    tarn_core::name_thread(down.native_handle(), "tarn-preview-downstream");
    down.detach();
  } catch (const std::system_error&) {
    ::close(writer);
    ::close(reader);
    live->fetch_sub(1);
    return false;
  }
  try {
    std::thread up(upstream, reader, std::move(tunnel->upload));
    tarn_core::name_thread(up.native_handle(), "tarn-preview-upstream");
    up.detach();
  } catch (const std::system_error&) {
    ::close(reader);  // the upload queue ends with it, and the downstream with the tunnel
  }
  return true;
}

void relay(int listener, std::shared_ptr<PreviewTransport> transport, std::uint16_t port,
           std::shared_ptr<Shared> shared, PreviewTimings timings) {
  auto live = std::make_shared<std::atomic<std::size_t>>(0);
  while (!shared->stop) {
    std::optional<std::string> detail;
    if (auto connected = transport->connect(); connected) {
      set_state(*shared, State::Ready, std::nullopt);
      while (!shared->stop) {
        if (!transport->is_alive()) {
          detail = std::string(kLinkLost);
          break;
        }
        bool listener_failed = false;
        for (std::size_t i = 0; i < kAcceptsPerPass; ++i) {
          sockaddr_storage peer{};
          const int fd = accept_one(listener, peer);
          if (fd == -1) break;
          if (fd == -2) {
            listener_failed = true;
            break;
          }
          if (!net::is_loopback_peer(peer) || live->load() >= kMaxPreviewConnections ||
              !serve(fd, *transport, port, timings, live)) {
            ::close(fd);
            continue;
          }
          ::close(fd);  // the two further handles carry it
        }
        if (listener_failed) {
          detail = "The preview listener closed";
          break;
        }
        park(*shared, timings.pass);
      }
    } else {
      detail = std::move(connected.error());
    }
    if (shared->stop) break;
    set_state(*shared, State::Disconnected, std::move(detail));
    // Connections meanwhile end at once rather than wait for the link.
    const auto until = std::chrono::steady_clock::now() + timings.retry;
    while (!shared->stop && state_of(*shared) == State::Disconnected && std::chrono::steady_clock::now() < until) {
      for (std::size_t i = 0; i < kAcceptsPerPass; ++i) {
        sockaddr_storage peer{};
        const int fd = accept_one(listener, peer);
        if (fd < 0) break;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      }
      park(*shared, timings.parked);
    }
    std::lock_guard lock(shared->mutex);
    if (!shared->stop && shared->record.state == State::Disconnected) {
      shared->record.state = State::Connecting;
      shared->record.detail.reset();
    }
  }
  ::close(listener);
}

void stop_entry(PreviewEntry& entry) {
  entry.shared->stop = true;
  std::lock_guard lock(entry.shared->mutex);
  entry.shared->wake.notify_all();
}

class SlotTransport final : public PreviewTransport {
 public:
  explicit SlotTransport(std::shared_ptr<sc::ConnectionSlot> slot) : slot_(std::move(slot)) {}

  std::expected<void, std::string> connect() override {
    auto link = sc::connection_for_host(*slot_, true);
    if (!link) return std::unexpected(sc::fmt_connection_error(link.error()));
    return {};
  }

  bool is_alive() override {
    bool alive = false;
    {
      std::unique_lock lock(slot_->mutex, std::try_to_lock);
      if (!lock.owns_lock() || !slot_->link) return false;
      std::lock_guard state(slot_->link->state->mutex);
      alive = slot_->link->state->alive;
    }
    return !sc::settle_closing(*slot_) && alive;
  }

  std::expected<TunnelEnds, std::string> open_tunnel(std::uint16_t port) override {
    auto link = sc::connection_for_host(*slot_, false);
    if (!link) return std::unexpected(sc::fmt_connection_error(link.error()));
    auto events = make_channel<wire::Message>(32, sc::kStreamQueueBytes);
    auto gate = std::make_shared<CreditGate>(32);
    auto channel = sc::register_stream(**link, std::move(events.first), gate, sc::QueueMode::Strict);
    if (!channel) return std::unexpected(sc::fmt_connection_error(channel.error()));
    if (!sc::send_on_channel(**link, *channel, wire::Message{wire::message::TunnelOpen{port}})) {
      sc::unregister_stream(**link, *channel);
      return std::unexpected(std::string(kLinkLost));
    }
    auto upload = make_channel<std::string>(kTunnelQueue);
    auto download = make_channel<sc::TunnelItem>(kTunnelQueue);
    try {
      std::thread up(sc::tunnel_upload_pump, *link, *channel, gate, std::move(upload.second));
      tarn_core::name_thread(up.native_handle(), "tarn-preview-tunnel-up");
      up.detach();
      std::thread down(sc::tunnel_download_pump, *link, *channel, std::move(events.second), std::move(download.first));
      tarn_core::name_thread(down.native_handle(), "tarn-preview-tunnel-down");
      down.detach();
    } catch (const std::system_error&) {
      (void)sc::abort_stream(**link, *channel);
      return std::unexpected(std::string("Could not start the preview tunnel"));
    }
    return TunnelEnds{std::move(upload.first), std::move(download.second)};
  }

 private:
  std::shared_ptr<sc::ConnectionSlot> slot_;
};

}  // namespace

std::string preview_url(std::uint16_t local_port) { return fmt::format("http://127.0.0.1:{}/", local_port); }

std::shared_ptr<PreviewTransport> slot_transport(std::shared_ptr<sc::ConnectionSlot> slot) {
  return std::make_shared<SlotTransport>(std::move(slot));
}

std::expected<RemotePreview, std::string> start_preview(PreviewTable& table, const std::string& host_id,
                                                        std::shared_ptr<PreviewTransport> transport,
                                                        std::uint16_t remote_port) {
  if (remote_port == 0) return std::unexpected(std::string("Choose a port from 1 to 65535"));
  std::lock_guard lock(table.mutex);
  for (auto& [id, entry] : table.entries) {
    std::lock_guard record_lock(entry.shared->mutex);
    RemotePreview& record = entry.shared->record;
    if (record.host_id != host_id || record.remote_port != remote_port) continue;
    if (record.state == State::Disconnected) {
      record.state = State::Connecting;
      record.detail.reset();
      entry.shared->wake.notify_all();
    }
    return record;
  }
  if (table.entries.size() >= kMaxPreviews) return std::unexpected(std::string("Close a preview before opening another"));
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    if (listener >= 0) ::close(listener);
    return std::unexpected(std::string("Could not reserve a localhost port"));
  }
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) < 0) {
    ::close(listener);
    return std::unexpected(std::string("Could not prepare the localhost port"));
  }
  socklen_t size = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    return std::unexpected(std::string("Could not read the localhost port"));
  }
  auto shared = std::make_shared<Shared>();
  RemotePreview& record = shared->record;
  record.id = boost::uuids::to_string(boost::uuids::random_generator()());
  record.host_id = host_id;
  record.remote_port = remote_port;
  record.local_port = ntohs(address.sin_port);
  record.url = preview_url(record.local_port);
  try {
    std::thread thread(relay, listener, std::move(transport), remote_port, shared, table.timings);
    tarn_core::name_thread(thread.native_handle(), "tarn-preview");
    thread.detach();
  } catch (const std::system_error&) {
    ::close(listener);
    return std::unexpected(std::string("Could not start the preview"));
  }
  RemotePreview snapshot;
  {
    std::lock_guard record_lock(shared->mutex);
    snapshot = shared->record;
  }
  if (auto old = table.entries.find(snapshot.id); old != table.entries.end()) stop_entry(old->second);
  table.entries[snapshot.id] = PreviewEntry{std::move(shared)};
  return snapshot;
}

std::expected<RemotePreview, std::string> preview_snapshot(PreviewTable& table, const std::string& id) {
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(id);
  if (found == table.entries.end()) return std::unexpected(std::string("That preview is closed"));
  std::lock_guard record_lock(found->second.shared->mutex);
  return found->second.shared->record;
}

std::optional<RemotePreview> ready_snapshot(PreviewTable& table, const std::string& id) {
  auto snapshot = preview_snapshot(table, id);
  if (!snapshot || snapshot->state != State::Ready) return std::nullopt;
  return std::move(*snapshot);
}

std::vector<RemotePreview> list_previews(PreviewTable& table) {
  std::vector<RemotePreview> out;
  std::lock_guard lock(table.mutex);
  for (auto& [id, entry] : table.entries) {
    std::lock_guard record_lock(entry.shared->mutex);
    out.push_back(entry.shared->record);
  }
  return out;
}

void stop_preview(PreviewTable& table, const std::string& id) {
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(id);
  if (found == table.entries.end()) return;
  stop_entry(found->second);
  table.entries.erase(found);
}

void stop_host_previews(PreviewTable& table, const std::string& host_id) {
  std::lock_guard lock(table.mutex);
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    bool ours = false;
    {
      std::lock_guard record_lock(it->second.shared->mutex);
      ours = it->second.shared->record.host_id == host_id;
    }
    if (ours) {
      stop_entry(it->second);
      it = table.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void stop_all_previews(PreviewTable& table) {
  std::map<std::string, PreviewEntry> entries;
  {
    std::lock_guard lock(table.mutex);
    entries.swap(table.entries);
  }
  for (auto& [id, entry] : entries) stop_entry(entry);
}

}  // namespace tarn::remote::preview
