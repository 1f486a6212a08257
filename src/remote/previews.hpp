#pragma once
// Port previews: a port listening on an SSH host made reachable on
// 127.0.0.1 here. Each preview listens on a free local port and carries every
// local connection as a tunnel over the host's link; it keeps its local port
// while the link drops and comes back, so a browser tab keeps working.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "remote/link_streams.hpp"
#include "remote/server_connection.hpp"

namespace tarn::remote::preview {

inline constexpr std::size_t kMaxPreviews = 12;
inline constexpr std::size_t kMaxPreviewConnections = 12;
inline constexpr std::size_t kAcceptsPerPass = 8;
inline constexpr std::size_t kLocalRead = 16'384;
inline constexpr std::size_t kTunnelQueue = 64;

enum class RemotePreviewState { Connecting, Ready, Disconnected };

struct RemotePreview {
  std::string id;
  std::string host_id;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string url;
  RemotePreviewState state = RemotePreviewState::Connecting;
  std::optional<std::string> detail;  // why it is disconnected; none otherwise
  friend bool operator==(const RemotePreview&, const RemotePreview&) = default;
};

/// The two local ends of one tunnel.
struct TunnelEnds {
  ChannelSender<std::string> upload;
  ChannelReceiver<server_connection::TunnelItem> download;
};

/// What a relay needs of the host.
class PreviewTransport {
 public:
  virtual ~PreviewTransport() = default;
  /// A live link, connecting now past any back-off; the failure's text otherwise.
  virtual std::expected<void, std::string> connect() = 0;
  /// Whether the link is alive; false while someone else holds the host's slot.
  virtual bool is_alive() = 0;
  virtual std::expected<TunnelEnds, std::string> open_tunnel(std::uint16_t port) = 0;
};

/// The transport over a host's connection slot.
std::shared_ptr<PreviewTransport> slot_transport(std::shared_ptr<server_connection::ConnectionSlot> slot);

/// The relay's waits; tests shorten them.
struct PreviewTimings {
  std::chrono::milliseconds pass{40};
  std::chrono::milliseconds parked{100};
  std::chrono::milliseconds retry{2'000};
  std::chrono::seconds write_timeout{5};
};

/// One preview: its record, stop flag and the relay's wake-up.
struct PreviewEntry {
  struct Shared {
    std::mutex mutex;
    RemotePreview record;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
  };
  std::shared_ptr<Shared> shared;
};

class PreviewTable {
 public:
  explicit PreviewTable(PreviewTimings timings = {}) : timings(timings) {}
  const PreviewTimings timings;
  std::mutex mutex;
  std::map<std::string, PreviewEntry> entries;  // by id, listed in ascending id order
};

/// Starts a preview of `remote_port` on the host, or answers the one already
/// there (a disconnected one tries again at once).
std::expected<RemotePreview, std::string> start_preview(PreviewTable& table, const std::string& host_id,
                                                        std::shared_ptr<PreviewTransport> transport,
                                                        std::uint16_t remote_port);
/// The preview, or "That preview is closed".
std::expected<RemotePreview, std::string> preview_snapshot(PreviewTable& table, const std::string& id);
/// The preview only while it is ready.
std::optional<RemotePreview> ready_snapshot(PreviewTable& table, const std::string& id);
/// Every preview, ascending by id.
std::vector<RemotePreview> list_previews(PreviewTable& table);
/// Removes and stops one; an unknown id does nothing.
void stop_preview(PreviewTable& table, const std::string& id);
void stop_host_previews(PreviewTable& table, const std::string& host_id);
void stop_all_previews(PreviewTable& table);

/// "http://127.0.0.1:{port}/".
std::string preview_url(std::uint16_t local_port);

}  // namespace tarn::remote::preview

template <>
struct tarn_core::json::Mapping<tarn::remote::preview::RemotePreviewState> {
  using E = tarn::remote::preview::RemotePreviewState;
  static constexpr std::string_view name = "RemotePreviewState";
  static constexpr auto names = enum_names<E>(
      {{E::Connecting, "connecting"}, {E::Ready, "ready"}, {E::Disconnected, "disconnected"}});
};
template <>
struct tarn_core::json::Mapping<tarn::remote::preview::RemotePreview> {
  using R = tarn::remote::preview::RemotePreview;
  static constexpr std::string_view name = "RemotePreview";
  static constexpr auto fields =
      std::tuple{field("id", &R::id),          field("hostId", &R::host_id), field("remotePort", &R::remote_port),
                 field("localPort", &R::local_port), field("url", &R::url),       field("state", &R::state),
                 field("detail", &R::detail)};
};
