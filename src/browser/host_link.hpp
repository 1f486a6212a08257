#pragma once
// The desktop's connection to one running browser host: the frame memory, a
// private run folder with the socket, the launched host program, and the
// "browser-link" thread that reads the host's lines and hands each to the
// handler. Letting the last reference go shuts the host down, kills it when
// it does not end, and removes the folder.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_error.hpp"
#include "browser_protocol/frame_buffer.hpp"
#include "browser_protocol/host_protocol.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace tarn::browser {

class HostLink;

/// A cell filled once with the link it belongs to, so the reader's handler
/// can reach its own link (for frames) without keeping it alive.
class LinkSlot {
 public:
  void fill(const std::shared_ptr<HostLink>& link);
  /// The link, or nullptr while unfilled or once the link is gone.
  std::shared_ptr<HostLink> link() const;

 private:
  mutable std::mutex lock_;
  std::weak_ptr<HostLink> link_;
};

/// Receives what the host sends, on the link's reader thread, one message at a time.
class HostMessageHandler {
 public:
  virtual ~HostMessageHandler() = default;
  /// One message, or none once the host's stream has ended (then never again).
  virtual void handle_host_message(std::optional<browser_protocol::FromHost> message,
                                   const std::shared_ptr<LinkSlot>& slot) = 0;
};

inline constexpr std::chrono::seconds kConnectLimit{20};
inline constexpr std::chrono::seconds kShutdownLimit{3};

/// The waits of a link. The defaults are the product's; tests shorten them.
struct HostLinkTimings {
  std::chrono::milliseconds connect_limit = kConnectLimit;
  std::chrono::milliseconds shutdown_limit = kShutdownLimit;
};

/// The folder of this user's run folders: "tarn-browser-{uid}" under
/// /dev/shm, else TMPDIR or /tmp. One fixed place, so that a sandbox can hide
/// every browser profile, those made after it started included.
std::filesystem::path run_folders_home();

/// Makes "tarn-browser-{pid}-{n}" (mode 0700) in that folder, made this
/// user's private folder first; n counts the calls of this process. Fails
/// with the system's text, or when another user owns the folder.
std::expected<std::filesystem::path, std::string> create_run_folder();

/// Removes the run folders under `base` that this user's desktops left when
/// they were killed: a folder is removed only when it is a real folder of
/// this user and no process has the id in its name any more.
void remove_abandoned_run_folders(const std::filesystem::path& base);

/// A listening socket; closing it removes its file.
class LinkSocket {
 public:
  LinkSocket(tarn_core::UniqueFd fd, std::filesystem::path path, std::string text)
      : fd_(std::move(fd)), path_(std::move(path)), text_(std::move(text)) {}
  LinkSocket(LinkSocket&& other) noexcept = default;
  LinkSocket& operator=(LinkSocket&&) = delete;
  ~LinkSocket() { close(); }

  int fd() const { return fd_.get(); }
  /// The path as the host is given it.
  const std::string& text() const { return text_; }
  void close();

 private:
  tarn_core::UniqueFd fd_;
  std::filesystem::path path_;
  std::string text_;
};

/// Binds a non-blocking listening Unix socket at "link.sock" in `folder`.
/// Fails with the system's text, or for a path with a zero byte or longer
/// than 107 bytes with the text that says so.
std::expected<LinkSocket, std::string> bind_link_socket(const std::filesystem::path& folder);

class HostLink {
 public:
  /// Launches `program` with --socket and --cache in a new run folder and
  /// --frames naming the frame memory, and waits up to the connect limit for
  /// it to connect; only the launched process is accepted. Then the reader
  /// thread runs and the socket file is gone. Fails with Link, Frames, Start, Exited or ConnectTimeout, having
  /// undone everything (a launched host is killed).
  static std::expected<std::shared_ptr<HostLink>, HostError> start(const std::filesystem::path& program,
                                                                  std::weak_ptr<HostMessageHandler> handler,
                                                                  std::shared_ptr<LinkSlot> slot,
                                                                  HostLinkTimings timings = {});

  /// Closes: "shutdown", up to the shutdown limit for the host to end, then SIGKILL,
  /// the frame memory released, the run folder removed and the reader ended.
  /// Never let the last reference go while holding a lock the handler takes.
  ~HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  /// Sends one command as one whole line. Closed once the reader has seen the
  /// end of the stream; Link when the write fails.
  std::expected<void, HostError> write_host_command(const browser_protocol::HostCommand& command);

  /// False once the stream has ended or the host process has ended.
  bool is_running();

  /// Copies a picture out of the frame memory (see FrameBuffer::copy_frame).
  std::expected<void, browser_protocol::FrameBufferError> copy_frame(std::uint8_t slot, std::uint32_t width,
                                                                     std::uint32_t height,
                                                                     std::vector<std::uint8_t>& destination);

  const std::filesystem::path& run_folder() const { return run_folder_; }
  int host_pid() const { return host_pid_; }

  struct Connection {
    explicit Connection(tarn_core::UniqueFd socket) : fd(std::move(socket)) {}
    tarn_core::UniqueFd fd;
    std::atomic<bool> closed{false};
  };

 private:
  HostLink() = default;

  std::filesystem::path run_folder_;
  std::shared_ptr<Connection> connection_;
  std::mutex writer_;
  std::unique_ptr<browser_protocol::FrameBuffer> frames_;
  std::mutex process_lock_;
  tarn_core::process::Child process_;
  int host_pid_ = -1;
  std::chrono::milliseconds shutdown_limit_ = kShutdownLimit;
  std::thread reader_;
};

}  // namespace tarn::browser
