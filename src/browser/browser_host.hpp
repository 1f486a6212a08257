#pragma once
// The browser's side of its host process: starting a host on demand and
// waiting until it is ready, making pages, numbering and answering CDP calls,
// handing frames and page events on, and what happens when the host goes
// away: every waiting call fails at once, pages are forgotten and the status
// says why. Nothing restarts a host by itself; the next `ensure_running` does.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_error.hpp"
#include "browser/browser_state.hpp"
#include "browser/host_link.hpp"
#include "browser_protocol/host_protocol.hpp"
#include "core/json.hpp"

namespace tarn::browser {


/// The pixels of a picture: never changed once copied, so the view that shows
/// it and the thumbnail made of it share one copy.
using FramePixels = std::shared_ptr<const std::vector<std::uint8_t>>;

/// A picture copied out of the frame memory, premultiplied BGRA, rows of width x 4 bytes.
struct PageFrame {
  PageNumber page = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FramePixels pixels;
};

/// Pixels to share as a frame's.
inline FramePixels frame_pixels(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

/// What the host's traffic is handed to. They run on the link's reader
/// thread with no lock of the host held; any may be left empty.
struct BrowserHostHooks {
  std::function<bool(PageNumber)> wants_frame;  // a picture of this page is needed now
  std::function<void(PageFrame)> push_frame;
  std::function<void(PageNumber)> page_created;  // before the page counts as made: send "visible", "resize"
  std::function<void(PageNumber)> page_closed;
  // "title", "address", "loading", "loadFailed", "cdpEvent" and "notice"
  std::function<void(PageNumber, const browser_protocol::PageEvent&)> page_event;
  std::function<void()> state_changed;  // the status, the error or the pages changed
  // Before a host is started, under the state lock: an engine that cannot be
  // used keeps it from starting, and its error becomes the browser's.
  std::function<std::expected<void, BrowserError>()> check_engine;
  // The memory ceiling of the engine in MiB, told to each host before it
  // counts as ready and again when it has changed; none: nothing is told.
  std::function<std::optional<std::uint32_t>()> memory_limit_mib;
};

inline constexpr std::chrono::seconds kReadyLimit{20};
inline constexpr std::chrono::seconds kPageCreatedLimit{10};
inline constexpr std::chrono::seconds kDomainEnableLimit{2};

/// The waits of a host. The defaults are the product's; tests shorten them.
struct BrowserHostTimings {
  std::chrono::milliseconds ready_limit = kReadyLimit;
  std::chrono::milliseconds domain_enable_limit = kDomainEnableLimit;
  HostLinkTimings link;
};

class BrowserHost : public HostMessageHandler, public std::enable_shared_from_this<BrowserHost> {
 public:
  static std::shared_ptr<BrowserHost> create(std::filesystem::path host_program, BrowserHostHooks hooks,
                                             BrowserHostTimings timings = {});
  ~BrowserHost() override;

  /// Success once a host runs and has said "ready"; blocks while one starts
  /// (by default up to 20 seconds to connect and 20 more for "ready"). The engine
  /// check's error, the status Failed, when the engine cannot be used; Host with the
  /// link's text when the start fails; EngineFailed "the browser engine did
  /// not become ready", or "the browser engine stopped" when the host ends first.
  std::expected<void, BrowserError> ensure_running();

  /// Shuts the host down (killing it after 3 seconds) and forgets every page; status Stopped.
  void close_browser();

  BrowserStatus status() const;
  /// The text of the last failure while the status is Failed.
  std::optional<std::string> error() const;

  /// A fresh page number: from 1, never reused while the process runs.
  PageNumber next_page_number() { return next_page_.fetch_add(1); }

  /// Asks the host for `page`, waits up to 10 seconds for "pageCreated", then
  /// turns on its DevTools domains (2 seconds each by default, failures dropped).
  /// NotRunning without a host, Host when the send fails, EngineFailed "the
  /// browser engine did not make the page" or "the browser engine stopped".
  std::expected<void, BrowserError> create_page(PageNumber page);

  /// Sends "closePage"; the page goes when the host answers "pageClosed".
  std::expected<void, BrowserError> close_page(PageNumber page);

  /// Sends one page command, known page or not. NotRunning or Host.
  std::expected<void, BrowserError> send_page_command(PageNumber page, browser_protocol::PageCommand command);

  /// One CDP call and its answer: the result, PageRefused with the host's
  /// text, PageTimeout after `limit`, NotRunning at once when the host goes.
  std::expected<tarn_core::json::Value, BrowserError> page_request(PageNumber page, std::string method,
                                                                  tarn_core::json::Value params,
                                                                  std::chrono::milliseconds limit);

  /// The pages the host has confirmed, in number order.
  std::vector<PageNumber> pages() const;

  /// Without a link or a start under way: the status Stopped with no error, and true.
  bool clear_failure();

  /// The present link, or nullptr.
  std::shared_ptr<HostLink> host_link() const;

  void handle_host_message(std::optional<browser_protocol::FromHost> message,
                           const std::shared_ptr<LinkSlot>& slot) override;

 private:
  struct PendingCall {
    std::mutex lock;
    std::condition_variable answered;
    std::optional<std::expected<tarn_core::json::Value, std::string>> answer;
    bool dropped = false;
  };

  BrowserHost(std::filesystem::path host_program, BrowserHostHooks hooks, BrowserHostTimings timings)
      : host_program_(std::move(host_program)), hooks_(std::move(hooks)), timings_(timings) {}

  void publish() const;
  /// Under the state lock: forgets the pages and fails every waiting call.
  void forget_host_locked();
  void link_ended(const std::shared_ptr<LinkSlot>& slot);
  void handle_page_event(PageNumber page, browser_protocol::PageEvent event, const std::shared_ptr<LinkSlot>& slot);
  void forget_page(PageNumber page);
  /// Tells the host the ceiling when it differs from the one it was told last.
  void send_memory_limit(HostLink& link);

  const std::filesystem::path host_program_;
  const BrowserHostHooks hooks_;
  const BrowserHostTimings timings_;

  std::mutex start_lock_;
  mutable std::mutex state_lock_;  // after the start lock, before the pending lock
  std::condition_variable changed_;
  BrowserStatus status_ = BrowserStatus::Stopped;
  std::optional<std::string> error_;
  std::shared_ptr<HostLink> link_;
  std::shared_ptr<LinkSlot> current_slot_;
  std::map<PageNumber, bool> pages_;  // page -> confirmed by the host
  std::atomic<bool> closing_{false};

  static constexpr std::uint32_t kNotTold = UINT32_MAX;
  std::atomic<std::uint32_t> told_limit_{kNotTold};  // the ceiling the present host was told
  std::atomic<PageNumber> next_page_{1};
  std::atomic<std::uint32_t> next_request_{1};
  std::mutex pending_lock_;
  std::map<std::uint32_t, std::shared_ptr<PendingCall>> pending_;
};

}  // namespace tarn::browser
