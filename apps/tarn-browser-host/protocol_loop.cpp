/*
 * Runs the host as one poll loop between the desktop's socket and Chromium's DevTools pipe.
 * Commands arrive as lines, are decoded in read_desktop() and go through handle() to the loop
 * itself or to a page; Chromium's events go through browser_event() to the page that owns their
 * session. Whatever is meant for the desktop leaves through one writer, and a broken writer ends
 * the loop. Calls to Chromium are answered later through callbacks, so a page can be closed while
 * it is still being made. However the loop ends, end_chromium() runs before run() returns.
 */
#include "protocol_loop.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/json_member.hpp"

namespace tarn_browser_host {

namespace json = tarn_core::json;
namespace hc = bp::host_command;

namespace {

// Used for two separate waits: for the last messages to reach the desktop once Chromium has
// stopped, and for Chromium to go after it was asked to close.
constexpr auto kCloseLimit = std::chrono::milliseconds(2000);

// A missing member and one that is not a string both give an empty text. Callers rely on that:
// create_page() takes an empty id as a failure, and page_of_target() finds no page for one, since
// no page is made without a target.
std::string text_of(const json::Value* value) {
  return value && value->as_string() ? *value->as_string() : std::string();
}

}  // namespace

// The writer borrows the descriptor that desktop_ owns, and the DevTools pipes are moved out of
// chromium_, so those two members have to be initialised first. The callbacks capture this, so the
// loop must stay at its address for as long as they can be called.
ProtocolLoop::ProtocolLoop(tarn_core::UniqueFd desktop, FrameWriter frames, RunningChromium chromium,
                           MemoryCeiling& ceiling)
    : desktop_(std::move(desktop)),
      writer_(desktop_.get()),
      frames_(std::move(frames)),
      chromium_(std::move(chromium)),
      ceiling_(ceiling),
      cdp_(std::move(chromium_.to_browser), std::move(chromium_.from_browser)),
      context_{cdp_, frames_, [this](const bp::FromHost& message) { send(message); },
               [this](std::string_view line) { send_line(line); },
               [this](bp::PageNumber page, LogKind kind, CdpEvent event) { send_log(page, kind, std::move(event)); },
               [this](bp::PageNumber page) { writer_.forget_logs(page); },
               [this](bp::PageNumber page) { writer_.console_gap(page); },
               [this]() -> std::optional<std::string> {
                 // None says that memory was not the reason; stopped_lately() is true for 15
                 // seconds after a stop it knows of.
                 if (!ceiling_.stopped_lately(Clock::now())) return std::nullopt;
                 return fmt::format(
                     "the page was stopped because the browser went over its memory limit of {} MiB; reload it to "
                     "start it again",
                     ceiling_.limit_mib());
               }} {
  // The process number serves as the group number, as it does for the last kill in end_chromium().
  // Without a group the watchdog's next_check() gives no time and its check() does nothing.
  ceiling_.follow(chromium_.process.pid());
  // The host never looks into log events: they are read only once they go
  // out, and those dropped on the way are never read.
  cdp_.defer_params_of([](std::string_view method) { return log_kind(method).has_value(); });
}

// Once the desktop is broken, messages are dropped here without an error, because callbacks from
// Chromium can still arrive while the host shuts down.
void ProtocolLoop::send(const bp::FromHost& message) {
  if (desktop_broken_) return;
  writer_.send(message);
  check_writer();
}

void ProtocolLoop::send_line(std::string_view line) {
  if (desktop_broken_) return;
  writer_.send_line(line);
  check_writer();
}

void ProtocolLoop::send_log(bp::PageNumber page, LogKind kind, CdpEvent event) {
  if (desktop_broken_) return;
  writer_.send_log(page, kind, std::move(event));
  check_writer();
}

// Called after each write, since the writer keeps its failure as a state. The loop is not left on
// the spot: done_ ends it at its next test, and desktop_broken_ turns the exit code into 1.
void ProtocolLoop::check_writer() {
  if (!writer_.broken()) return;
  desktop_broken_ = true;
  done_ = true;
}

// Returns 0 after a Shutdown command or when the desktop closes its socket, and 1 when Chromium
// stopped, poll failed or a write to the desktop broke.
int ProtocolLoop::run() {
  // Chromium answers once it takes calls; then downloads are refused with an
  // event to report, targets are followed for titles and pop-ups, and the
  // tab it opens by itself is closed, since pages are the desktop's.
  cdp_.call("", "Browser.getVersion", {}, [this](CdpReply reply) {
    if (!reply.ok) return;
    cdp_.call("", "Browser.setDownloadBehavior", json::Object{{"behavior", "deny"}, {"eventsEnabled", true}});
    cdp_.call("", "Target.setDiscoverTargets", json::Object{{"discover", true}});
    cdp_.call("", "Target.getTargets", {}, [this](CdpReply targets) {
      if (const json::Value* infos = member(targets.result, "targetInfos"); infos && infos->as_array()) {
        for (const auto& info : *infos->as_array()) {
          // Targets of other types are left alone, and so is a target that already belongs to one
          // of the desktop's pages.
          if (text_of(member(info, "type")) == "page" && !page_of_target(text_of(member(info, "targetId")))) {
            cdp_.call("", "Target.closeTarget", json::Object{{"targetId", *member(info, "targetId")}});
          }
        }
      }
      ready_ = true;
      send(bp::from_host::Ready{});
    });
  });

  while (!done_) {
    // Chromium is read whatever the desktop takes: its messages would pile
    // up in Chromium's memory, and replies behind them.
    // Held log events that may go now wait for the socket; later ones and
    // paused consoles wait for their time.
    const auto now = Clock::now();
    // The earliest time at which something falls due; still empty after all have been asked, it
    // lets poll wait without a limit.
    std::optional<Clock::time_point> wake;
    auto wake_at = [&](std::optional<Clock::time_point> due) {
      // Times that are not in the future are left out: log events that may go now wait for POLLOUT
      // instead. Counting them would give a timeout of zero and spin while the desktop is not
      // reading.
      if (due && *due > now && (!wake || *due < *wake)) wake = due;
    };
    wake_at(writer_.next_release(now));
    // The check comes before next_check() is asked, since a look sets the time of the next one.
    // Pages are ticked before next_tick() for the same order.
    ceiling_.check(now);
    wake_at(ceiling_.next_check());
    for (auto& [number, page] : pages_) {
      page->tick();
      wake_at(page->next_tick());
    }
    // POLLOUT is asked for only while there is something to write. An idle socket is nearly always
    // writable, so poll would otherwise return at once each time.
    const short desktop_events = static_cast<short>(POLLIN | (writer_.wants_socket(now) ? POLLOUT : 0));
    // Rounded up, since poll counts whole milliseconds: 0.4 ms left becomes 1, where rounding down
    // would give 0 and spin until the time had come.
    const int wait =
        wake ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count()) : -1;
    pollfd fds[2] = {{desktop_.get(), desktop_events, 0}, {cdp_.read_fd(), POLLIN, 0}};
    if (::poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tarn-browser-host: poll: %s\n", std::strerror(errno));
      failed_ = true;
      break;
    }
    // A false return means that the pipe is finished. Leaving here skips the desktop's commands of
    // this pass, as there is no browser left to carry them out.
    if (fds[1].revents != 0 && !cdp_.read_ready([this](CdpEvent event) { browser_event(std::move(event)); })) {
      chromium_gone_ = true;
      break;
    }
    if ((fds[0].revents & POLLOUT) != 0) {
      writer_.flush();
      check_writer();
    }
    // A hang-up or error goes to read() as well: lines the desktop sent before it left are still
    // handled, and the end shows when read() returns nothing more.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_desktop()) done_ = true;
  }

  if (chromium_gone_) {
    // Every call the desktop waits for is refused now, not left to time out.
    cdp_.fail_all("the browser engine stopped");
    // Comes after fail_all(), so that the refusals it produced are among the messages still to be
    // delivered within the limit.
    writer_.finish(kCloseLimit);
    const auto status = chromium_.process.wait();
    std::fprintf(stderr, "tarn-browser-host: Chromium stopped (wait status %d)\n", status ? *status : -1);
    end_chromium();
    return 1;
  }
  end_chromium();
  return desktop_broken_ || failed_ ? 1 : 0;
}

// Handles the complete lines received so far and keeps an unfinished one for the next call.
// Returns false at the end of the stream or on a read error, but true for an interrupted or empty
// read, which poll will repeat.
bool ProtocolLoop::read_desktop() {
  char chunk[65536];
  const ssize_t got = ::read(desktop_.get(), chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  input_.append(chunk, static_cast<std::size_t>(got));
  // If "ab" was left over and "c", a line end and "d" arrive, the search starts at 2, finds the
  // line end at 3 and handles "abc"; "d" stays, with 1 character marked as searched.
  std::size_t start = 0;
  // What was searched before holds no line end: a long line is searched once.
  for (std::size_t end; !done_ && (end = input_.find('\n', std::max(start, input_searched_))) != std::string::npos;
       start = end + 1) {
    // The view points into input_, so nothing called from handle() may change that buffer; handled
    // lines are erased only after the loop.
    const std::string_view line = std::string_view(input_).substr(start, end - start + 1);
    auto command = bp::decode_host_command(line);
    if (!command) {
      std::fprintf(stderr, "tarn-browser-host: unreadable command: %s\n", command.error().c_str());
      // Only this line is skipped: continue still runs the loop's step, which moves start past it.
      continue;
    }
    handle(*command);
  }
  input_.erase(0, start);
  // After a Shutdown the rest was not searched and may hold line ends, so none of it counts as
  // searched.
  input_searched_ = done_ ? 0 : input_.size();
  return true;
}

void ProtocolLoop::handle(const bp::HostCommand& command) {
  if (const auto* create = std::get_if<hc::CreatePage>(&command)) return create_page(create->page);
  if (const auto* close = std::get_if<hc::ClosePage>(&command)) return close_page(close->page);
  if (const auto* done = std::get_if<hc::FrameDone>(&command)) return slot_returned(done->slot);
  if (const auto* limit = std::get_if<hc::MemoryLimit>(&command)) return ceiling_.set_limit(limit->mib);
  if (std::holds_alternative<hc::Shutdown>(command)) {
    done_ = true;
    return;
  }
  // Whatever was not matched above has to be a page command: std::get throws for any other
  // alternative, so a new kind of command needs its own branch before this line.
  const auto& page_command = std::get<hc::Page>(command);
  auto found = pages_.find(page_command.page);
  if (found != pages_.end()) return found->second->command(page_command.command);
  // A call for a page the host does not have is refused at once.
  if (const auto* cdp = std::get_if<bp::page_command::Cdp>(&page_command.command)) {
    // The refusal carries the id of the call, so the desktop can match it. Other commands for an
    // unknown page need no answer and are ignored.
    send(bp::from_host::Page{
        page_command.page,
        bp::page_event::CdpResult{cdp->id, false,
                                  failed_reply(fmt::format("there is no page {}", page_command.page)).result}});
  }
}

// Takes two calls, one to create the target and one to attach to it. In the meantime the number
// stands in making_, which turns away a second request and lets close_page() cancel the first by
// removing it.
void ProtocolLoop::create_page(bp::PageNumber number) {
  if (pages_.contains(number) || making_.contains(number)) return;
  making_.insert(number);
  // Captures by value, because it runs from replies that arrive after create_page() has returned.
  auto failed = [this, number](const CdpReply& reply) {
    making_.erase(number);
    std::fprintf(stderr, "tarn-browser-host: page %u could not be made: %s\n", number,
                 bp::cdp_failure_text(reply.result).c_str());
  };
  // Each page gets a window of its own: tabs that share one are hidden in
  // headless Chromium and draw nothing.
  cdp_.call("", "Target.createTarget", json::Object{{"url", "about:blank"}, {"newWindow", true}},
            [this, number, failed](CdpReply created) {
              const std::string target = text_of(member(created.result, "targetId"));
              if (!created.ok || target.empty()) return failed(created);
              cdp_.call("", "Target.attachToTarget", json::Object{{"targetId", target}, {"flatten", true}},
                        [this, number, target, failed](CdpReply attached) {
                          const std::string session = text_of(member(attached.result, "sessionId"));
                          if (!attached.ok || session.empty()) return failed(attached);
                          // Closed while it was being made: it goes again at once.
                          if (!making_.erase(number)) {
                            // close_page() has already told the desktop that the page is closed,
                            // so only the target is left to remove.
                            cdp_.call("", "Target.closeTarget", json::Object{{"targetId", target}});
                            return;
                          }
                          // The page is entered in both maps before it starts: commands find it by
                          // number, Chromium's events by session, and an event for an unknown
                          // session is thrown away.
                          auto page = std::make_shared<HostPage>(number, target, session, context_);
                          pages_[number] = page;
                          by_session_[session] = page;
                          page->start([this, number] { send(bp::from_host::PageCreated{number}); });
                        });
            });
}

// A number that is unknown or still being made is confirmed at once. For a finished page the
// confirmation waits for Chromium's reply and is sent whether or not the call succeeded.
void ProtocolLoop::close_page(bp::PageNumber number) {
  auto found = pages_.find(number);
  if (found == pages_.end()) {
    making_.erase(number);
    send(bp::from_host::PageClosed{number});
    return;
  }
  // This copy keeps the page alive after both maps have let go of it, as its session and target
  // are still needed below.
  auto page = found->second;
  pages_.erase(found);
  by_session_.erase(page->session());
  page->close();
  // Done after the page left the maps, so no further event reaches it and fills its logs again.
  writer_.forget_logs(number);
  cdp_.call("", "Target.closeTarget", json::Object{{"targetId", page->target()}},
            [this, number](CdpReply) { send(bp::from_host::PageClosed{number}); });
}

// For a page whose target is already gone, so there is nothing to close in Chromium. After
// close_page() the number is no longer found here, which keeps PageClosed from being sent twice.
void ProtocolLoop::forget_page(bp::PageNumber number) {
  auto found = pages_.find(number);
  if (found == pages_.end()) return;
  auto page = found->second;
  pages_.erase(found);
  by_session_.erase(page->session());
  page->close();
  writer_.forget_logs(number);
  send(bp::from_host::PageClosed{number});
}

// One returned slot may serve a page that was holding back a frame for lack of one. The pages are
// offered it in turn until no slot is free.
void ProtocolLoop::slot_returned(std::uint8_t slot) {
  frames_.release(slot);
  for (auto& [number, page] : pages_) {
    if (!frames_.has_free_slot()) break;
    page->deliver_held_frame();
  }
}

std::shared_ptr<HostPage> ProtocolLoop::page_of_target(const std::string& target) const {
  for (const auto& [number, page] : pages_) {
    if (page->target() == target) return page;
  }
  return nullptr;
}

void ProtocolLoop::browser_event(CdpEvent event) {
  if (!event.session.empty()) {
    // Events can still arrive for a session whose page was just closed. They are dropped, and no
    // event with a session reaches the browser-wide cases below.
    if (auto found = by_session_.find(event.session); found != by_session_.end()) {
      found->second->event(std::move(event));
    }
    return;
  }
  if (event.method == "Target.targetDestroyed") {
    // A page that closed itself is gone for the desktop too.
    if (auto page = page_of_target(text_of(member(event.params, "targetId")))) forget_page(page->number());
  } else if (event.method == "Target.targetInfoChanged") {
    const json::Value* info = member(event.params, "targetInfo");
    if (!info) return;
    if (auto page = page_of_target(text_of(member(*info, "targetId"))))
      page->title_changed(text_of(member(*info, "title")));
  } else if (event.method == "Target.targetCreated") {
    // A window a page opens is closed at once: pages are made by the desktop.
    const json::Value* info = member(event.params, "targetInfo");
    if (!info || text_of(member(*info, "type")) != "page") return;
    // Targets whose opener is none of the pages are left alone; those that create_page() asks for
    // are announced here too.
    if (auto opener = page_of_target(text_of(member(*info, "openerId")))) {
      cdp_.call("", "Target.closeTarget", json::Object{{"targetId", *member(*info, "targetId")}});
      const std::string url = text_of(member(*info, "url"));
      opener->notice(bp::NoticeKind::Popup, url.empty() || url == "about:blank"
                                                ? std::string("Blocked a pop-up window")
                                                : fmt::format("Blocked a pop-up window for {}", url));
    }
  } else if (event.method == "Browser.downloadWillBegin") {
    // The id of a page's main frame is also its target id, so the frame leads to the page. The
    // download itself is refused by the behaviour set in run(); this only tells the desktop.
    if (auto page = page_of_target(text_of(member(event.params, "frameId")))) {
      page->notice(bp::NoticeKind::Download,
                   fmt::format("Blocked the download of {}", text_of(member(event.params, "suggestedFilename"))));
    }
  }
}

// Asks Chromium to close, gives it up to two seconds, then kills what remains. When Chromium has
// already gone, the asking and waiting are left out.
void ProtocolLoop::end_chromium() {
  for (auto& [number, page] : pages_) page->close();
  if (!chromium_gone_) {
    cdp_.call("", "Browser.close");
    const auto until = Clock::now() + kCloseLimit;
    // The pipe is read on while waiting, with events thrown away, so Chromium cannot block on a
    // full pipe. A false return from read_ready() means that it has closed its end, which cuts the
    // wait short.
    while (Clock::now() < until) {
      // Less than a millisecond left counts as 0 here; the lower bound of 1 below keeps poll from
      // returning at once until the time is up.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd fd{cdp_.read_fd(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(std::max<long>(left, 1))) < 0 && errno != EINTR) break;
      if (fd.revents != 0 && !cdp_.read_ready([](CdpEvent) {})) break;
    }
    cdp_.fail_all("the browser engine stopped");
  }
  // Chromium's helpers share its process group; whatever is left of it goes too.
  auto status = chromium_.process.try_wait();
  // Both a failed query and a process without an exit status yet lead to the kill, so the blocking
  // wait below cannot hang on a Chromium that ignored the request.
  if (!status || !status->has_value()) chromium_.process.kill(SIGKILL);
  chromium_.process.wait();
  ::kill(-chromium_.process.pid(), SIGKILL);
}

}  // namespace tarn_browser_host
