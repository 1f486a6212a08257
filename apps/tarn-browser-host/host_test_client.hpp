#pragma once
// What the host's tests play: the desktop's side of the host protocol over a
// real socket and frame memory, with the host program launched as the desktop
// launches it, and a loopback web server with fixed pages.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser_protocol/frame_buffer.hpp"
#include "browser_protocol/host_protocol.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "memory_ceiling.hpp"
#include "support/web_pages.hpp"
#include "support/proc_files.hpp"

namespace tarn_browser_host::test {

namespace bp = browser_protocol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_support::LoopbackServer;

using tarn_browser_host::group_members;

/// The command line of `pid`, its arguments joined by spaces.
inline std::string command_line(int pid) {
  std::string text = test_support::proc_text("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

/// Polls `done` every few milliseconds for up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

/// One pixel of a frame: blue, green, red, alpha.
struct Pixel {
  int b = 0, g = 0, r = 0, a = 0;
  bool near(int red, int green, int blue) const {
    return std::abs(r - red) <= 12 && std::abs(g - green) <= 12 && std::abs(b - blue) <= 12 && a == 255;
  }
};

/// The desktop's side: frame memory, run folder, socket and the host program.
class HostUnderTest {
 public:
  HostUnderTest() {
    char folder[] = "/dev/shm/tarn-host-test-XXXXXX";
    run_folder_ = ::mkdtemp(folder);
    frames_ = std::move(bp::FrameBuffer::create().value());
    const std::string socket_path = (run_folder_ / "link.sock").string();
    tarn_core::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.get(), 1);

    tarn_core::process::Command command;
    command.program = TARN_BROWSER_HOST;
    command.args = {"--socket", socket_path,
                    "--frames", frames_->host_path(),
                    "--cache",  (run_folder_ / "cache").string()};
    tarn_core::process::SpawnOptions options;
    options.out = tarn_core::process::Stdio::Inherit;
    options.err = tarn_core::process::Stdio::Inherit;
    options.own_group = false;
    process_ = std::move(tarn_core::process::spawn(command, options).value());
    pollfd fd{listener.get(), POLLIN, 0};
    if (::poll(&fd, 1, 20000) == 1)
      link_ = tarn_core::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  ~HostUnderTest() {
    // Chromium's files go only once nothing of it is left to write them.
    const int chromium = ended_ ? 0 : chromium_pid();
    if (!ended_) {
      send(bp::host_command::Shutdown{});
      if (!exit_status(5s)) {
        process_.kill(SIGKILL);
        process_.wait();
      }
    }
    if (chromium > 0) eventually([&] { return group_members(chromium).empty(); });
    std::error_code ignored;
    std::filesystem::remove_all(run_folder_, ignored);
  }

  bool connected() const { return link_.get() >= 0; }
  int host_pid() const { return process_.pid(); }

  void send(const bp::HostCommand& command) {
    const std::string line = bp::encode_host_command(command);
    ::send(link_.get(), line.data(), line.size(), MSG_NOSIGNAL);
  }
  void page(bp::PageNumber page, bp::PageCommand command) { send(bp::host_command::Page{page, std::move(command)}); }

  /// The next message within `limit`; none at the end of the stream or the limit.
  std::optional<bp::FromHost> next(std::chrono::milliseconds limit = 20s) {
    const auto until = Clock::now() + limit;
    for (;;) {
      if (const auto end = input_.find('\n'); end != std::string::npos) {
        const std::string line = input_.substr(0, end + 1);
        input_.erase(0, end + 1);
        auto message = bp::decode_from_host(line);
        if (!message) {
          ADD_FAILURE() << "unreadable line " << line << ": " << message.error();
          continue;
        }
        return *message;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || stream_ended_) return std::nullopt;
      pollfd fd{link_.get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) != 1) continue;
      char chunk[65536];
      const ssize_t got = ::read(link_.get(), chunk, sizeof chunk);
      if (got <= 0) {
        stream_ended_ = true;
        continue;
      }
      input_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  /// Reads messages until `wanted` takes one, within `limit`. Frames are
  /// handed back at once unless `keep_frames`; each goes to `on_frame` first.
  std::optional<bp::FromHost> until(const std::function<bool(const bp::FromHost&)>& wanted,
                                    std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      if (!message) return std::nullopt;
      if (const auto* frame = frame_of(*message)) {
        ++frames_seen_;
        last_frame_ = *frame;
        if (!keep_frames) send(bp::host_command::FrameDone{frame->slot});
      }
      if (const auto* title = event_of<bp::page_event::Title>(*message)) titles_.push_back(title->title);
      if (const auto* event = event_of<bp::page_event::CdpEvent>(*message)) cdp_events.push_back(event->method);
      if (wanted(*message)) return message;
    }
    return std::nullopt;
  }

  /// Reads messages until each of `wanted` has taken one, in any order.
  bool until_all(std::vector<std::function<bool(const bp::FromHost&)>> wanted, std::chrono::milliseconds limit = 20s) {
    std::vector<bool> taken(wanted.size(), false);
    return until(
               [&](const bp::FromHost& m) {
                 bool all = true;
                 for (std::size_t i = 0; i < wanted.size(); ++i) {
                   if (!taken[i] && wanted[i](m)) taken[i] = true;
                   all = all && taken[i];
                 }
                 return all;
               },
               limit)
        .has_value();
  }

  static const bp::page_event::Frame* frame_of(const bp::FromHost& message) {
    const auto* page = std::get_if<bp::from_host::Page>(&message);
    return page ? std::get_if<bp::page_event::Frame>(&page->event) : nullptr;
  }
  template <typename Event>
  static const Event* event_of(const bp::FromHost& message) {
    const auto* page = std::get_if<bp::from_host::Page>(&message);
    return page ? std::get_if<Event>(&page->event) : nullptr;
  }

  /// The pixel at the middle of the frame last announced.
  Pixel centre_of_last_frame() {
    std::vector<std::uint8_t> pixels;
    if (!frames_->copy_frame(last_frame_.slot, last_frame_.width, last_frame_.height, pixels)) return {};
    const std::size_t at = (std::size_t(last_frame_.height / 2) * last_frame_.width + last_frame_.width / 2) * 4;
    if (at + 4 > pixels.size()) return {};
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }

  /// Waits for a frame whose middle has this colour.
  bool frame_with_colour(int red, int green, int blue, std::chrono::milliseconds limit = 20s) {
    return until([&](const bp::FromHost& m) { return frame_of(m) && centre_of_last_frame().near(red, green, blue); },
                 limit)
        .has_value();
  }

  /// Whether the title `text` came, before now or within `limit`.
  bool title_came(const std::string& text, std::chrono::milliseconds limit = 20s) {
    if (std::find(titles_.begin(), titles_.end(), text) != titles_.end()) return true;
    return until(
               [&](const bp::FromHost& m) {
                 const auto* title = event_of<bp::page_event::Title>(m);
                 return title && title->title == text;
               },
               limit)
        .has_value();
  }

  /// Waits for the host's "ready".
  bool ready() {
    return until([](const bp::FromHost& m) { return std::holds_alternative<bp::from_host::Ready>(m); }).has_value();
  }

  /// Makes page `page`, shown at `width` x `height`.
  bool make_page(bp::PageNumber page, std::uint32_t width = 320, std::uint32_t height = 240) {
    send(bp::host_command::CreatePage{page});
    auto created = until([&](const bp::FromHost& m) {
      const auto* made = std::get_if<bp::from_host::PageCreated>(&m);
      return made && made->page == page;
    });
    if (!created) return false;
    this->page(page, bp::page_command::Visible{true});
    this->page(page, bp::page_command::Resize{width, height, 1.0f});
    return true;
  }

  /// The cdpResult of `id`.
  std::optional<bp::page_event::CdpResult> cdp_result(std::uint32_t id, std::chrono::milliseconds limit = 20s) {
    auto message = until(
        [&](const bp::FromHost& m) {
          const auto* result = event_of<bp::page_event::CdpResult>(m);
          return result && result->id == id;
        },
        limit);
    if (!message) return std::nullopt;
    return *event_of<bp::page_event::CdpResult>(*message);
  }

  /// The host's exit status once it has ended within `limit`.
  std::optional<int> exit_status(std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto status = process_.try_wait();
      if (status && status->has_value()) {
        ended_ = true;
        return **status;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  /// Chromium: the host's child.
  int chromium_pid() const {
    std::ifstream children("/proc/" + std::to_string(process_.pid()) + "/task/" + std::to_string(process_.pid()) +
                           "/children");
    int pid = 0;
    children >> pid;
    return pid;
  }

  bool keep_frames = false;
  std::vector<std::string> cdp_events;  // the methods of the forwarded events
  int frames_seen_ = 0;
  bp::page_event::Frame last_frame_;

 private:
  std::filesystem::path run_folder_;
  std::unique_ptr<bp::FrameBuffer> frames_;
  tarn_core::process::Child process_;
  tarn_core::UniqueFd link_;
  std::string input_;
  std::vector<std::string> titles_;
  bool stream_ended_ = false;
  bool ended_ = false;
};

}  // namespace tarn_browser_host::test
