#pragma once
// One page of the desktop: its Chromium target and DevTools session, the page
// commands turned into DevTools calls and real input, the screencast that runs
// only while the page is shown, and the page's events for the desktop.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser_protocol/host_protocol.hpp"
#include "cdp_pipe.hpp"
#include "console_throttle.hpp"
#include "frame_writer.hpp"
#include "log_queue.hpp"

namespace tarn_browser_host {

namespace bp = browser_protocol;

/// One DevTools call as a page command asks for it.
struct CdpCall {
  std::string method;
  tarn_core::json::Value params;
  friend bool operator==(const CdpCall&, const CdpCall&) = default;
};

/// The input calls of a mouse, key, edit, text or focus command; none for others.
std::vector<CdpCall> input_calls(const bp::PageCommand& command);

/// What every page shares: the DevTools pipe, the frame memory, the desktop.
struct PageContext {
  CdpPipe& cdp;
  FrameWriter& frames;
  std::function<void(const bp::FromHost&)> send;
  /// `send` for a message encoded already.
  std::function<void(std::string_view)> send_line;
  /// An event for the desktop's logs, which may be held back or dropped.
  std::function<void(bp::PageNumber, LogKind, CdpEvent)> send_log;
  /// The page's held log events are moot: its logs start again on the desktop.
  std::function<void(bp::PageNumber)> forget_logs;
  /// Console messages of the page may have been lost before the next one.
  std::function<void(bp::PageNumber)> console_gap;
  /// At a page's crash: the text to report when the memory ceiling stopped
  /// it, none for a crash of its own.
  std::function<std::optional<std::string>()> memory_stop;
};

class HostPage : public std::enable_shared_from_this<HostPage> {
 public:
  HostPage(bp::PageNumber number, std::string target, std::string session, PageContext& context);

  bp::PageNumber number() const { return number_; }
  const std::string& target() const { return target_; }
  const std::string& session() const { return session_; }

  /// Turns on what the host itself needs of the page; `ready` runs once it may be used.
  void start(std::function<void()> ready);
  void command(const bp::PageCommand& command);
  /// An event of the page's session.
  void event(CdpEvent event);
  void title_changed(const std::string& title);
  void notice(bp::NoticeKind kind, std::string text);
  /// Writes the newest held screencast frame into a free slot; false when
  /// there was none to write or no slot.
  bool deliver_held_frame();
  /// The page is going: its waiting calls are refused and its frames dropped.
  void close();

  /// When `tick` is due next: a sample of a paused console.
  std::optional<Clock::time_point> next_tick() const { return console_.next_tick(); }
  void tick() { if (!closed_) console_.tick(); }

 private:
  struct HeldFrame {
    std::string data;
    tarn_core::json::Value session;
  };
  void call(std::string method, tarn_core::json::Value params = {}, ReplyHandler done = {});
  void desktop_cdp(const bp::page_command::Cdp& cdp);
  void navigate(const std::string& url);
  void go_in_history(int step);
  void report_loading(bool loading);
  void update_screencast();
  void resize(const bp::page_command::Resize& size);
  void screencast_frame(const tarn_core::json::Value& params);
  void crashed();
  void page_event(bp::PageEvent event);

  const bp::PageNumber number_;
  const std::string target_;
  const std::string session_;
  PageContext& context_;
  bool closed_ = false;
  bool crashed_ = false;
  std::string crash_refusal_;  // what calls hear until the reload
  bool visible_ = false;
  bool casting_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  float scale_ = 1.0f;
  std::string title_;
  std::string address_;
  std::set<std::string> desktop_domains_;  // enabled by the desktop: their events go to it
  ConsoleThrottle console_;
  std::deque<HeldFrame> held_;             // frames not yet acked, for want of a slot
};

}  // namespace tarn_browser_host
