/*
 * Starts the engine's host process when asked, tracks its status and pages, and turns its message
 * stream into answers for blocked callers. Callers write commands through the current link and
 * sleep; replies come in through handle_host_message, which marks a page or fills in a pending
 * call and wakes them. Every start gets its own slot, and comparing it with the current one tells
 * a live link's reports from those of a replaced link. Locks are taken in the order start, state,
 * pending, call; links are released and state_changed is called with the state lock free.
 */
#include "browser/browser_host.hpp"

namespace tarn::browser {

namespace bp = browser_protocol;
namespace json = tarn_core::json;
using Clock = std::chrono::steady_clock;

namespace {

// DevTools sends a domain's events only after its enable call, so this list goes out for a new
// page and again when DevTools attaches.
constexpr const char* kDomains[] = {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"};

}  // namespace

std::shared_ptr<BrowserHost> BrowserHost::create(std::filesystem::path host_program, BrowserHostHooks hooks,
                                                 BrowserHostTimings timings) {
  return std::shared_ptr<BrowserHost>(new BrowserHost(std::move(host_program), std::move(hooks), timings));
}

BrowserHost::~BrowserHost() {
  std::shared_ptr<HostLink> link;
  {
    std::lock_guard hold(state_lock_);
    link = std::move(link_);
  }
  link.reset();
}

void BrowserHost::publish() const {
  if (hooks_.state_changed) hooks_.state_changed();
}

void BrowserHost::forget_host_locked() {
  pages_.clear();
  std::lock_guard hold(pending_lock_);
  for (auto& [id, call] : pending_) {
    // Setting the flag under the call's own lock keeps page_request from missing the wake-up
    // between its check and its sleep.
    std::lock_guard call_hold(call->lock);
    call->dropped = true;
    call->answered.notify_all();
  }
  pending_.clear();
}

std::expected<void, BrowserError> BrowserHost::ensure_running() {
  // Held for the whole start, so a second caller waits here and then finds the running link
  // instead of starting another host.
  std::lock_guard start(start_lock_);
  std::shared_ptr<HostLink> dead;
  auto slot = std::make_shared<LinkSlot>();
  {
    std::unique_lock state(state_lock_);
    if (link_ && link_->is_running()) {
      auto running = link_;
      state.unlock();
      // A ceiling changed in the settings reaches the running engine here.
      send_memory_limit(*running);
      return {};
    }
    // A host that died without its stream ending yet is over all the same:
    // its pages and calls go now, and its late end report is ignored.
    if (link_) {
      forget_host_locked();
      dead = std::move(link_);
    }
    if (hooks_.check_engine) {
      if (auto usable = hooks_.check_engine(); !usable) {
        status_ = BrowserStatus::Failed;
        error_ = browser_error_message(usable.error());
        state.unlock();
        dead.reset();
        publish();
        return usable;
      }
    }
    closing_.store(false);
    status_ = BrowserStatus::Starting;
    error_.reset();
    // From here on, reports that carry an older slot are ignored, and those of the new link count
    // even before link_ is set.
    current_slot_ = slot;
  }
  dead.reset();
  publish();

  // A new host knows no ceiling yet. Without this reset, a value equal to the one its predecessor
  // was told would not be sent.
  told_limit_.store(kNotTold);
  auto started = HostLink::start(host_program_, weak_from_this(), slot, timings_.link);
  std::shared_ptr<HostLink> replaced;
  std::unique_lock state(state_lock_);
  if (!started) {
    const std::string text = host_error_message(started.error());
    if (current_slot_ == slot) {
      status_ = BrowserStatus::Failed;
      error_ = text;
    }
    state.unlock();
    publish();
    return std::unexpected(BrowserError::host(started.error()));
  }
  slot->fill(*started);
  replaced = std::exchange(link_, *started);
  if (replaced) {
    state.unlock();
    replaced.reset();
    state.lock();
  }

  const auto limit = Clock::now() + timings_.ready_limit;
  changed_.wait_until(state, limit, [&] { return status_ != BrowserStatus::Starting || current_slot_ != slot; });
  if (status_ == BrowserStatus::Running && current_slot_ == slot) {
    // A "ready" that came before the link was in its slot could not tell it.
    auto running = link_;
    state.unlock();
    send_memory_limit(*running);
    return {};
  }
  std::string message;
  if (status_ == BrowserStatus::Starting) {
    message = "the browser engine did not become ready";
  } else {
    message = error_.value_or("the browser engine stopped");
  }
  std::shared_ptr<HostLink> failed;
  // If the host ended before link_ was set, link_ended has already run and found no link to
  // release, so it is taken out here.
  if (current_slot_ == slot) failed = std::move(link_);
  status_ = BrowserStatus::Failed;
  error_ = message;
  state.unlock();
  failed.reset();
  publish();
  return std::unexpected(BrowserError::engine_failed(message));
}

void BrowserHost::close_browser() {
  // Set before the link goes, since link_ended reads it to choose Stopped over Failed. It stays
  // set until the next start clears it.
  closing_.store(true);
  std::shared_ptr<HostLink> link;
  {
    std::lock_guard state(state_lock_);
    link = std::move(link_);
  }
  // Released without the state lock, because the end of the stream is reported through link_ended,
  // which needs that lock.
  link.reset();
  {
    std::lock_guard state(state_lock_);
    forget_host_locked();
    status_ = BrowserStatus::Stopped;
    error_.reset();
  }
  publish();
}

BrowserStatus BrowserHost::status() const {
  std::lock_guard state(state_lock_);
  return status_;
}

std::optional<std::string> BrowserHost::error() const {
  std::lock_guard state(state_lock_);
  return error_;
}

std::vector<PageNumber> BrowserHost::pages() const {
  std::lock_guard state(state_lock_);
  std::vector<PageNumber> out;
  for (const auto& [page, created] : pages_) {
    if (created) out.push_back(page);
  }
  return out;
}

bool BrowserHost::clear_failure() {
  std::lock_guard state(state_lock_);
  if (link_ || status_ == BrowserStatus::Starting) return false;
  status_ = BrowserStatus::Stopped;
  error_.reset();
  return true;
}

std::shared_ptr<HostLink> BrowserHost::host_link() const {
  std::lock_guard state(state_lock_);
  return link_;
}

void BrowserHost::forget_page(PageNumber page) {
  std::lock_guard state(state_lock_);
  pages_.erase(page);
}

std::expected<void, BrowserError> BrowserHost::create_page(PageNumber page) {
  std::shared_ptr<HostLink> link;
  {
    std::lock_guard state(state_lock_);
    if (!link_) return std::unexpected(BrowserError{BrowserError::Kind::NotRunning, {}});
    link = link_;
    // Entered as unconfirmed before sending: the answer can arrive on the reader thread before the
    // send returns, and it is ignored if the page is not in the map.
    pages_.emplace(page, false);
  }
  if (auto sent = link->write_host_command(bp::host_command::CreatePage{page}); !sent) {
    forget_page(page);
    return std::unexpected(BrowserError::host(sent.error()));
  }
  // Holding the link through a wait of up to 10 seconds would keep it alive after close_browser or
  // link_ended let it go.
  link.reset();
  {
    std::unique_lock state(state_lock_);
    const auto limit = Clock::now() + kPageCreatedLimit;
    const char* reason = nullptr;
    for (;;) {
      auto found = pages_.find(page);
      if (found == pages_.end()) {
        reason = "the browser engine stopped";
        break;
      }
      if (found->second) break;
      // Tested after the confirmation, so a page confirmed right at the limit still counts. With
      // the entry erased, a later PageCreated finds nothing to mark.
      if (Clock::now() > limit) {
        pages_.erase(found);
        reason = "the browser engine did not make the page";
        break;
      }
      changed_.wait_until(state, limit);
    }
    if (reason) return std::unexpected(BrowserError::engine_failed(reason));
  }
  // The enables are waited on one after another, so a page that never answers delays the return by
  // up to 4 x 2 s = 8 s with the default limit.
  for (const char* method : kDomains) {
    (void)page_request(page, method, json::Value(), timings_.domain_enable_limit);
  }
  return {};
}

std::expected<void, BrowserError> BrowserHost::close_page(PageNumber page) {
  std::shared_ptr<HostLink> link = host_link();
  if (!link) return std::unexpected(BrowserError{BrowserError::Kind::NotRunning, {}});
  if (auto sent = link->write_host_command(bp::host_command::ClosePage{page}); !sent) {
    return std::unexpected(BrowserError::host(sent.error()));
  }
  return {};
}

std::expected<void, BrowserError> BrowserHost::send_page_command(PageNumber page, bp::PageCommand command) {
  std::shared_ptr<HostLink> link = host_link();
  if (!link) return std::unexpected(BrowserError{BrowserError::Kind::NotRunning, {}});
  if (auto sent = link->write_host_command(bp::host_command::Page{page, std::move(command)}); !sent) {
    return std::unexpected(BrowserError::host(sent.error()));
  }
  return {};
}

std::expected<json::Value, BrowserError> BrowserHost::page_request(PageNumber page, std::string method,
                                                                  json::Value params,
                                                                  std::chrono::milliseconds limit) {
  const std::uint32_t id = next_request_.fetch_add(1);
  auto call = std::make_shared<PendingCall>();
  {
    std::lock_guard hold(pending_lock_);
    // Registered before sending, so an answer that overtakes the return of the send still finds
    // its call.
    pending_[id] = call;
  }
  auto take_out = [&] {
    std::lock_guard hold(pending_lock_);
    if (auto found = pending_.find(id); found != pending_.end() && found->second == call) pending_.erase(found);
  };
  if (auto sent = send_page_command(page, bp::page_command::Cdp{id, std::move(method), std::move(params)}); !sent) {
    take_out();
    return std::unexpected(std::move(sent.error()));
  }
  std::unique_lock hold(call->lock);
  const bool settled =
      call->answered.wait_for(hold, limit, [&] { return call->answer.has_value() || call->dropped; });
  if (!settled) {
    // forget_host_locked takes the pending lock first and then the call's, so calling take_out
    // with the call still locked could deadlock. An answer that arrives in this gap goes into the
    // shared call and is not read.
    hold.unlock();
    take_out();
    return std::unexpected(BrowserError{BrowserError::Kind::PageTimeout, {}});
  }
  if (!call->answer) return std::unexpected(BrowserError{BrowserError::Kind::NotRunning, {}});
  if (!*call->answer) return std::unexpected(BrowserError{BrowserError::Kind::PageRefused, call->answer->error()});
  return std::move(**call->answer);
}

void BrowserHost::send_memory_limit(HostLink& link) {
  const auto mib = hooks_.memory_limit_mib ? hooks_.memory_limit_mib() : std::nullopt;
  // The exchange compares and stores in one step, so of two threads with the same new ceiling one
  // sends it. After 512 was told, another 512 returns here and 1024 goes out.
  if (!mib || told_limit_.exchange(*mib) == *mib) return;
  (void)link.write_host_command(bp::host_command::MemoryLimit{*mib});
}

void BrowserHost::link_ended(const std::shared_ptr<LinkSlot>& slot) {
  const bool closing = closing_.load();
  std::shared_ptr<HostLink> ended;
  {
    std::lock_guard state(state_lock_);
    // The end of a link that was already replaced says nothing about the present host.
    if (slot != current_slot_) return;
    forget_host_locked();
    ended = std::move(link_);
    if (closing) {
      status_ = BrowserStatus::Stopped;
      error_.reset();
    } else {
      status_ = BrowserStatus::Failed;
      error_ = "the browser engine stopped";
    }
    changed_.notify_all();
  }
  ended.reset();
  publish();
}

void BrowserHost::handle_host_message(std::optional<bp::FromHost> message, const std::shared_ptr<LinkSlot>& slot) {
  if (!message) {
    link_ended(slot);
    return;
  }
  if (std::holds_alternative<bp::from_host::Ready>(*message)) {
    // Before the host counts as ready, so no page is made without the ceiling.
    if (auto link = slot->link()) send_memory_limit(*link);
    {
      std::lock_guard state(state_lock_);
      // A host that was already replaced must not mark its successor as running.
      if (slot != current_slot_) return;
      status_ = BrowserStatus::Running;
      changed_.notify_all();
    }
    publish();
  } else if (auto* created = std::get_if<bp::from_host::PageCreated>(&*message)) {
    // Runs before create_page is woken, so the hook's commands reach the page ahead of the
    // caller's. No lock is held, as send_page_command takes the state lock.
    if (hooks_.page_created) hooks_.page_created(created->page);
    std::lock_guard state(state_lock_);
    if (auto found = pages_.find(created->page); found != pages_.end()) found->second = true;
    changed_.notify_all();
  } else if (auto* closed = std::get_if<bp::from_host::PageClosed>(&*message)) {
    forget_page(closed->page);
    if (hooks_.page_closed) hooks_.page_closed(closed->page);
    publish();
  } else if (auto* page = std::get_if<bp::from_host::Page>(&*message)) {
    handle_page_event(page->page, std::move(page->event), slot);
  }
}

void BrowserHost::handle_page_event(PageNumber page, bp::PageEvent event, const std::shared_ptr<LinkSlot>& slot) {
  if (auto* frame = std::get_if<bp::page_event::Frame>(&event)) {
    // Frame slots belong to the host that painted the picture, so the copy and the FrameDone go
    // through that host's link, not the current one.
    std::shared_ptr<HostLink> link = slot->link();
    if (!link) return;
    if (hooks_.wants_frame && hooks_.wants_frame(page)) {
      std::vector<std::uint8_t> pixels;
      // A picture that cannot be copied is dropped; the page keeps its last one.
      if (link->copy_frame(frame->slot, frame->width, frame->height, pixels) && hooks_.push_frame) {
        hooks_.push_frame(PageFrame{page, frame->width, frame->height, frame_pixels(std::move(pixels))});
      }
    }
    (void)link->write_host_command(bp::host_command::FrameDone{frame->slot});
    return;
  }
  if (auto* result = std::get_if<bp::page_event::CdpResult>(&event)) {
    std::shared_ptr<PendingCall> call;
    {
      std::lock_guard hold(pending_lock_);
      auto found = pending_.find(result->id);
      // Nobody waits for this id: the call timed out or was dropped, or it was an enable sent on
      // DevToolsAttached, which is not registered.
      if (found == pending_.end()) return;
      call = std::move(found->second);
      pending_.erase(found);
    }
    std::lock_guard hold(call->lock);
    if (result->ok) {
      call->answer = std::move(result->result);
    } else {
      call->answer = std::unexpected(bp::cdp_failure_text(result->result));
    }
    call->answered.notify_all();
    return;
  }
  if (std::holds_alternative<bp::page_event::DevToolsAttached>(event)) {
    std::shared_ptr<HostLink> link = slot->link();
    if (!link) return;
    // Written without waiting for answers: this runs on the reader thread, which also delivers
    // them, so page_request would block it until each limit passed.
    for (const char* method : kDomains) {
      (void)link->write_host_command(
          bp::host_command::Page{page, bp::page_command::Cdp{next_request_.fetch_add(1), method, json::Value()}});
    }
    return;
  }
  if (hooks_.page_event) hooks_.page_event(page, event);
}

}  // namespace tarn::browser
