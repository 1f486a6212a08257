#pragma once
// The host's one loop: the desktop's commands from the socket and Chromium's
// messages from the pipe, on one thread, until "shutdown", the desktop's end
// of the socket, or Chromium's exit.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "browser_protocol/host_protocol.hpp"
#include "cdp_pipe.hpp"
#include "chromium_launch.hpp"
#include "desktop_writer.hpp"
#include "frame_writer.hpp"
#include "host_page.hpp"
#include "memory_ceiling.hpp"

namespace tarn_browser_host {

class ProtocolLoop {
 public:
  /// `ceiling` follows Chromium's processes from here on.
  ProtocolLoop(tarn_core::UniqueFd desktop, FrameWriter frames, RunningChromium chromium, MemoryCeiling& ceiling);

  /// Runs to the end: 0 after "shutdown" or the desktop's end of the socket,
  /// 1 when Chromium stopped, the desktop could not be written to or the loop failed.
  int run();

 private:
  void send(const bp::FromHost& message);
  void send_line(std::string_view line);
  void send_log(bp::PageNumber page, LogKind kind, CdpEvent event);
  /// Marks the desktop gone once a write to it failed.
  void check_writer();
  bool read_desktop();
  void handle(const bp::HostCommand& command);
  void browser_event(CdpEvent event);
  void create_page(bp::PageNumber number);
  void close_page(bp::PageNumber number);
  /// A page whose target went away by itself.
  void slot_returned(std::uint8_t slot);
  std::shared_ptr<HostPage> page_of_target(const std::string& target) const;
  void end_chromium();

  tarn_core::UniqueFd desktop_;
  DesktopWriter writer_;
  FrameWriter frames_;
  RunningChromium chromium_;
  MemoryCeiling& ceiling_;
  CdpPipe cdp_;
  PageContext context_;
  std::string input_;
  std::size_t input_searched_ = 0;
  bool ready_ = false;
  bool done_ = false;
  bool desktop_broken_ = false;
  bool failed_ = false;
  bool chromium_gone_ = false;
  void forget_page(bp::PageNumber number);

  std::set<bp::PageNumber> making_;  // asked for, not made yet
  std::map<bp::PageNumber, std::shared_ptr<HostPage>> pages_;
  std::map<std::string, std::shared_ptr<HostPage>> by_session_;
};

}  // namespace tarn_browser_host
