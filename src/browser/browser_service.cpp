/*
 * Keeps the record of each open browser page behind one state lock and turns host callbacks and
 * caller requests into changes of those records. Commands go out through the host object, and its
 * answers come back through hooks that hold the service weakly. Methods ending in _locked expect
 * the caller to hold the state lock; publish_locked() compares the records with what was last sent
 * and emits the differences. Cleanup of windows, thumbnails and frames is queued under the lock
 * and carried out after it is released. Frames take a separate path, to the screen and to a
 * thumbnail worker.
 */
#include "browser/browser_service.hpp"

#include "browser/address_check.hpp"
#include "browser/agent_browser_bridge.hpp"
#include "browser/element_actions.hpp"
#include "browser/engine_files.hpp"
#include "browser/page_thumbnail.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

#include <system_error>
#include <thread>

namespace tarn::browser {

namespace bp = browser_protocol;
namespace json = tarn_core::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "tarn::browser";

BrowserError not_running() { return {BrowserError::Kind::NotRunning, {}}; }

// Turns the engine's status into a result the host can pass on; for a missing or outdated engine
// the error carries the path that was looked at.
std::expected<void, BrowserError> check_engine(const std::filesystem::path& home) {
  EngineStatus status = engine_status(home);
  switch (status.state) {
    case EngineState::Ready:
      return {};
    case EngineState::Missing:
      return std::unexpected(BrowserError{BrowserError::Kind::EngineMissing, std::move(status.path)});
    case EngineState::Outdated:
      return std::unexpected(BrowserError{BrowserError::Kind::EngineOutdated, std::move(status.path)});
  }
  // Reached only if the state holds a value outside the cases above, which then passes as ready.
  return {};
}

}  // namespace

// ---- events ----

void BrowserEvents::send(std::string_view event, std::string payload) const {
  // Without an emitter the event is dropped silently; the payload has already been built by then.
  if (!emit_) return;
  try {
    emit_(event, std::move(payload));
  } catch (...) {
    // A failed emission must not fail the operation that published.
  }
}

void BrowserEvents::state_changed(const BrowserState& state) const {
  send(kBrowserStateChangedEvent, json::to_json(BrowserStateChanged{state}));
}

void BrowserEvents::pages_changed(const std::vector<BrowserPageInfo>& pages) const {
  send(kBrowserPagesChangedEvent, json::to_json(BrowserPagesChanged{pages}));
}

void BrowserEvents::thumbnail_changed(PageNumber page, const std::string& png) const {
  send(kBrowserThumbnailChangedEvent, json::to_json(BrowserThumbnailChanged{page, png}));
}

void BrowserEvents::agent_released() const { send(kBrowserAgentReleasedEvent, json::to_json(BrowserAgentReleased{})); }

void BrowserEvents::control_changed(PageNumber page, Holder holder) const {
  send(kBrowserControlChangedEvent, json::to_json(BrowserControlChanged{page, holder}));
}

// ---- the service ----

std::shared_ptr<BrowserService> BrowserService::create(std::filesystem::path home,
                                                       std::shared_ptr<BrowserEvents> events,
                                                       std::shared_ptr<FrameSink> frame_sink,
                                                       std::optional<std::string> engine_key) {
  // The shared_ptr has to own the object before host_hooks() runs, because weak_from_this() gives
  // an empty pointer until then. That is why the wiring happens here and not in the constructor.
  std::shared_ptr<BrowserService> service(new BrowserService(std::move(events), std::move(frame_sink)));
  service->home_ = home;
  service->engine_key_ = std::move(engine_key);
  BrowserHostHooks hooks = service->host_hooks();
  // This hook needs just the path, so it captures its own copy and does not depend on the service
  // being alive.
  hooks.check_engine = [home] { return check_engine(home); };
  service->host_ = BrowserHost::create(host_program_path(home), std::move(hooks));
  // The service owns the thumbnail worker, so the callback holds the service weakly; a strong
  // pointer would form a cycle and neither would be destroyed.
  service->trailing_ = std::make_unique<TrailingThumbnails>(
      [weak = std::weak_ptr<BrowserService>(service)](PageFrame frame) {
        if (auto self = weak.lock()) self->trailing_thumbnail(std::move(frame));
      });
  return service;
}

BrowserService::~BrowserService() = default;

// Each hook locks a weak pointer first, so a host callback that comes after the service is gone
// does nothing, wants no frame and reports no memory limit.
BrowserHostHooks BrowserService::host_hooks() {
  std::weak_ptr<BrowserService> weak = weak_from_this();
  BrowserHostHooks hooks;
  hooks.wants_frame = [weak](PageNumber page) {
    auto self = weak.lock();
    return self && self->wants_frame(page);
  };
  hooks.push_frame = [weak](PageFrame frame) {
    if (auto self = weak.lock()) self->frame_arrived(std::move(frame));
  };
  hooks.page_created = [weak](PageNumber page) {
    if (auto self = weak.lock()) self->page_created(page);
  };
  hooks.page_closed = [weak](PageNumber page) {
    if (auto self = weak.lock()) self->page_closed(page);
  };
  hooks.page_event = [weak](PageNumber page, const bp::PageEvent& event) {
    if (auto self = weak.lock()) self->page_event(page, event);
  };
  hooks.state_changed = [weak] {
    if (auto self = weak.lock()) self->host_changed();
  };
  hooks.memory_limit_mib = [weak]() -> std::optional<std::uint32_t> {
    auto self = weak.lock();
    // The limit is asked for at each call and not stored, so a changed setting is picked up the
    // next time the host asks. No callback means no limit.
    if (!self || !self->memory_limit_mib_) return std::nullopt;
    return self->memory_limit_mib_();
  };
  return hooks;
}

std::expected<void, BrowserError> BrowserService::ensure_running() { return host_->ensure_running(); }

// Copies the shared pointers out under the lock, then clears them and closes the host without it.
// The page records stay as they are here; host_changed() empties them when the host is no longer
// running.
void BrowserService::close_browser() {
  std::vector<std::shared_ptr<AgentPointer>> pointers;
  {
    std::lock_guard state(state_lock_);
    for (auto& [page, record] : pages_) pointers.push_back(record.agent_pointer);
  }
  for (auto& pointer : pointers) pointer->clear_activity();
  host_->close_browser();
}

BrowserStatus BrowserService::status() const { return host_->status(); }

// ---- reading ----

BrowserState BrowserService::view_state_locked(View view) const {
  BrowserState state;
  state.status = host_->status();
  // Stays null for no view and for a page without a record. The result then carries the status,
  // the page number asked for and perhaps the engine's error, with the other fields at their
  // defaults.
  const PageRecord* record = nullptr;
  if (view) {
    if (auto found = pages_.find(*view); found != pages_.end()) record = &found->second;
  }
  if (record) {
    state.url = record->address;
    state.title = record->title;
    state.loading = record->loading;
    state.can_go_back = record->can_go_back;
    state.can_go_forward = record->can_go_forward;
    state.detached = record->detached;
  }
  // The engine's failure outweighs the page's own.
  if (auto error = host_->error(); error && state.status == BrowserStatus::Failed) {
    state.error = std::move(error);
  } else if (record) {
    state.error = record->load_error;
  }
  state.page = view;
  return state;
}

std::vector<BrowserPageInfo> BrowserService::page_infos_locked() const {
  std::vector<BrowserPageInfo> infos;
  infos.reserve(pages_.size());
  for (const auto& [page, record] : pages_) {
    // An owner may have several pages but at most one agent page, so the flag is set only on the
    // page that the owner's entry points to.
    auto agent = agent_pages_.find(record.owner);
    infos.push_back(BrowserPageInfo{
        page, record.owner, record.address, record.title, record.loading, record.agent_label, record.detached,
        agent != agent_pages_.end() && agent->second == page, record.held_by_person ? Holder::Person : Holder::Agent});
  }
  return infos;
}

// Call with the state lock held, after changing records. It is cheap to call when nothing changed,
// since each part is sent only if it differs from the last one sent. Sending under the lock keeps
// events in the order of the changes.
void BrowserService::publish_locked() {
  // The main view is compared with what was last sent for the main view, so
  // going back to no page, or to a page shown before, is sent too.
  BrowserState main = view_state_locked(shown_page_);
  if (published_main_ != main) {
    published_main_ = main;
    if (events_) events_->state_changed(main);
  }
  // Forgets the last sent state of pages that are gone, so the map does not grow with each closed
  // page.
  std::erase_if(published_windows_, [&](const auto& entry) { return !pages_.contains(entry.first); });
  for (const auto& [page, record] : pages_) {
    // A detached page that is also shown has been sent as the main view's.
    if (!record.detached || shown_page_ == page) continue;
    BrowserState state = view_state_locked(page);
    // For a page not sent before, the insert itself stores the state and it is sent at once; for a
    // known one the stored state is compared first.
    auto [at, added] = published_windows_.try_emplace(page, state);
    if (!added) {
      if (at->second == state) continue;
      at->second = state;
    }
    if (events_) events_->state_changed(state);
  }
  std::vector<BrowserPageInfo> infos = page_infos_locked();
  if (infos != published_pages_) {
    published_pages_ = std::move(infos);
    if (events_) events_->pages_changed(published_pages_);
  }
  // Wakes waiters even when nothing was sent: wait_settled() watches load_count, which is not part
  // of the view state compared above.
  changed_.notify_all();
}

BrowserState BrowserService::main_state() const {
  std::lock_guard state(state_lock_);
  return view_state_locked(shown_page_);
}

BrowserState BrowserService::page_state(PageNumber page) const {
  std::lock_guard state(state_lock_);
  return view_state_locked(page);
}

std::vector<BrowserPageInfo> BrowserService::page_infos() const {
  std::lock_guard state(state_lock_);
  return page_infos_locked();
}

// Searches a snapshot, so the lock is not held while looking. A page without a record is reported
// as NotRunning.
std::expected<BrowserPageInfo, BrowserError> BrowserService::page_info(PageNumber page) const {
  for (BrowserPageInfo& info : page_infos()) {
    if (info.id == page) return std::move(info);
  }
  return std::unexpected(not_running());
}

std::vector<BrowserThumbnail> BrowserService::thumbnails() const {
  std::lock_guard state(state_lock_);
  std::vector<BrowserThumbnail> out;
  for (const auto& [page, record] : pages_) {
    if (record.thumbnail) out.push_back({page, *record.thumbnail});
  }
  return out;
}

bool BrowserService::is_detached(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  return found != pages_.end() && found->second.detached;
}

bool BrowserService::is_held(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  return found != pages_.end() && found->second.held_by_person;
}

bool BrowserService::typed_mark(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  return found != pages_.end() && found->second.typed_mark;
}

bool BrowserService::is_shown(PageNumber page) const {
  std::lock_guard state(state_lock_);
  return pages_.contains(page) && shown_page_ == page;
}

// Returns shared ownership, so a caller can go on using the pointer after the page's record has
// been erased. Null means there is no such page.
std::shared_ptr<AgentPointer> BrowserService::page_pointer(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  return found == pages_.end() ? nullptr : found->second.agent_pointer;
}

// The mutex is shared and not part of the record itself, so a thread that holds it or waits on it
// is not left with a destroyed mutex when the page closes.
std::shared_ptr<std::mutex> BrowserService::action_lock(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  return found == pages_.end() ? nullptr : found->second.action_lock;
}

// ---- pages ----

std::expected<PageNumber, BrowserError> BrowserService::create_page(const PageOwner& owner, bool as_agent_page) {
  PageNumber page = 0;
  {
    std::unique_lock state(state_lock_);
    if (as_agent_page) {
      // An owner's second request gets the page that already exists, after waiting until the host
      // has reported it created.
      if (auto existing = agent_pages_.find(owner); existing != agent_pages_.end()) {
        const PageNumber known = existing->second;
        // wait_page_created() takes the state lock itself, so it has to be released first. The
        // number was copied above because the map entry may vanish once the lock is gone.
        state.unlock();
        if (auto waited = wait_page_created(known); !waited) return std::unexpected(std::move(waited.error()));
        return known;
      }
    }
    page = host_->next_page_number();
    // The record goes in before the host is asked, so page_created() finds it however early it
    // comes, and a parallel request for the same owner finds the agent page instead of making a
    // second one.
    pages_.emplace(page, PageRecord{.owner = owner});
    if (as_agent_page) agent_pages_.emplace(owner, page);
  }
  if (auto made = host_->create_page(page); !made) {
    // Takes back the record and the agent entry made above; otherwise the owner's next agent
    // request would wait for a page the host never made.
    forget_page(page);
    return std::unexpected(std::move(made.error()));
  }
  return page;
}

// Needs the state lock and only queues the outside cleanup, so drop_gone_pages() has to follow
// once the lock is released.
void BrowserService::remove_page_locked(PageNumber page) {
  if (auto found = pages_.find(page); found != pages_.end()) {
    if (found->second.detached) gone_windows_.push_back(page);
    pages_.erase(found);
    // Queued only when a record was really erased, so a second removal of the same page, as when
    // page_closed() follows close_page(), queues nothing.
    gone_pages_.push_back(page);
  }
  std::erase_if(agent_pages_, [&](const auto& entry) { return entry.second == page; });
  if (shown_page_ == page) shown_page_.reset();
}

// Must be called without the state lock, which it takes briefly itself.
void BrowserService::drop_gone_pages() {
  std::vector<PageNumber> gone, windows;
  {
    std::lock_guard state(state_lock_);
    // Swapping empties the shared lists in one step, so when two threads get here together each
    // queued page is handled by exactly one of them.
    gone.swap(gone_pages_);
    windows.swap(gone_windows_);
  }
  // A window whose page went would stay open, dark, with the old address.
  if (page_windows_) {
    for (PageNumber page : windows) page_windows_->close_page_window(page);
  }
  for (PageNumber page : gone) trailing_->drop(page);
  if (!frame_sink_) return;
  for (PageNumber page : gone) frame_sink_->drop_page(page);
}

std::expected<void, BrowserError> BrowserService::close_page(PageNumber page) {
  {
    std::lock_guard state(state_lock_);
    // A page that is already gone counts as closed, so closing twice succeeds.
    if (!pages_.contains(page)) return {};
    // Checked before the record is removed, so a failure here leaves the page listed as it was.
    if (!host_->host_link()) return std::unexpected(not_running());
    // The record goes before the host is told. The host's later page_closed() then finds nothing
    // left to remove.
    remove_page_locked(page);
    publish_locked();
  }
  drop_gone_pages();
  return host_->close_page(page);
}

void BrowserService::forget_page(PageNumber page) {
  {
    std::lock_guard state(state_lock_);
    remove_page_locked(page);
  }
  drop_gone_pages();
}

// Blocks until page_created() sets the flag, the record disappears or the time limit passes. The
// caller must not hold the state lock.
std::expected<void, BrowserError> BrowserService::wait_page_created(PageNumber page) {
  std::unique_lock state(state_lock_);
  // Fixed once before the loop, so frequent wake-ups by unrelated changes cannot stretch the wait.
  const auto limit = Clock::now() + kPageCreatedLimit;
  for (;;) {
    // Looked up again on each turn, because the lock is released during the wait and the record
    // may have been erased. A missing record is taken to mean that the engine stopped, as
    // host_changed() clears the pages then.
    auto found = pages_.find(page);
    if (found == pages_.end()) return std::unexpected(BrowserError::engine_failed("the browser engine stopped"));
    if (found->second.created) return {};
    if (Clock::now() > limit) {
      return std::unexpected(BrowserError::engine_failed("the browser engine did not make the page"));
    }
    changed_.wait_until(state, limit);
  }
}

std::expected<BrowserPageInfo, BrowserError> BrowserService::new_page(const PageOwner& owner,
                                                                      std::optional<std::string> address) {
  std::optional<std::string> target;
  // The address is checked before the engine is started, so a bad one fails without starting
  // anything or leaving an empty page behind.
  if (address) {
    auto checked = check_address(*address);
    if (!checked) return std::unexpected(std::move(checked.error()));
    target = std::move(*checked);
  }
  if (auto running = ensure_running(); !running) return std::unexpected(std::move(running.error()));
  auto page = create_page(owner, false);
  if (!page) return std::unexpected(std::move(page.error()));
  // show_page() accepts only a page already marked created, so this step depends on page_created()
  // having run for the page by now.
  if (auto shown = show_page(*page); !shown) return std::unexpected(std::move(shown.error()));
  if (target) {
    if (auto sent = send_page_command(*page, bp::page_command::Navigate{*target}); !sent) {
      return std::unexpected(std::move(sent.error()));
    }
  }
  return page_info(*page);
}

// Repeated calls for one owner give the same page number for as long as that page lives and stays
// the owner's agent page.
std::expected<PageNumber, BrowserError> BrowserService::agent_page(const PageOwner& owner) {
  if (auto running = ensure_running(); !running) return std::unexpected(std::move(running.error()));
  return create_page(owner, true);
}

std::expected<BrowserState, BrowserError> BrowserService::open_address(std::optional<std::string> address) {
  std::optional<std::string> target;
  if (address) {
    auto checked = check_address(*address);
    if (!checked) return std::unexpected(std::move(checked.error()));
    target = std::move(*checked);
  }
  if (auto running = ensure_running(); !running) return std::unexpected(std::move(running.error()));
  std::optional<PageNumber> shown;
  {
    std::lock_guard state(state_lock_);
    shown = shown_page_;
  }
  // Navigates only when there is both an address and a shown page. Otherwise the call just makes
  // sure that the engine runs and returns the current main state.
  if (target && shown) {
    if (auto sent = send_page_command(*shown, bp::page_command::Navigate{*target}); !sent) {
      return std::unexpected(std::move(sent.error()));
    }
  }
  return main_state();
}

std::expected<void, BrowserError> BrowserService::navigate(std::string_view address) {
  auto checked = check_address(address);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return navigate_shown_page(bp::page_command::Navigate{std::move(*checked)});
}

std::expected<void, BrowserError> BrowserService::send_person_input(PageNumber page, bp::PageCommand command) {
  // Worked out before the command is moved into the send below.
  std::optional<RecordedStep> step = step_for_command(command);
  // Typed text, keys and edits raise the page's typed mark; a click is recorded as a step but
  // leaves the mark alone.
  const bool typed = step && (std::holds_alternative<recorded_step::Typed>(*step) ||
                              std::holds_alternative<recorded_step::Key>(*step) ||
                              std::holds_alternative<recorded_step::Edit>(*step));
  std::optional<std::pair<std::uint64_t, std::size_t>> kept;
  if (step) {
    std::lock_guard state(state_lock_);
    // An unknown page gets no mark and no step, and the host link reports it.
    if (auto found = pages_.find(page); found != pages_.end()) {
      if (typed) found->second.typed_mark = true;
      // Keeps what identifies the recorded step, so the click lookup can come back to it after the
      // lock is gone.
      kept = append_step_locked(found->second, std::move(*step));
    }
  }
  const auto* click = std::get_if<bp::page_command::MouseClick>(&command);
  // Only the press starts a lookup; the release of the same click does not, so one click gets at
  // most one thread.
  if (kept && click != nullptr && click->pressed) {
    // The element is named later, off the input path; a thread that cannot start leaves the step unnamed.
    try {
      // The thread is detached, so it takes a strong pointer that keeps the service alive until
      // the lookup ends. Coordinates are copied because the command is moved away below.
      std::thread lookup(record_click_target, shared_from_this(), page, click->x, click->y, kept->first,
                         kept->second);
      tarn_core::name_thread(lookup.native_handle(), "browser-click-target");
      lookup.detach();
    } catch (const std::system_error&) {
    }
  }
  return send_page_command(page, std::move(command));
}

// Sends to whichever page is shown at this moment and fails with NotRunning if there is none. The
// typed mark is set before the command leaves, so a load it starts cannot be seen before the mark.
std::expected<void, BrowserError> BrowserService::navigate_shown_page(bp::PageCommand command) {
  PageNumber page = 0;
  {
    std::lock_guard state(state_lock_);
    auto found = shown_page_ ? pages_.find(*shown_page_) : pages_.end();
    if (found == pages_.end()) return std::unexpected(not_running());
    found->second.typed_mark = true;
    page = found->first;
  }
  return send_page_command(page, std::move(command));
}

std::expected<void, BrowserError> BrowserService::send_page_command(PageNumber page, bp::PageCommand command) {
  return host_->send_page_command(page, std::move(command));
}

// ---- views ----

bool BrowserService::visible_locked(PageNumber page, const PageRecord& record) const {
  // A detached page is always visible; the shown page is visible only while the main view is. With
  // page 7 shown and the main view hidden the answer is false, and it turns true once page 7 is
  // detached.
  return record.detached || (shown_page_ == page && main_view_visible_);
}

std::expected<BrowserState, BrowserError> BrowserService::show_page(PageNumber page) {
  std::optional<PageNumber> previous;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end() || !found->second.created) return std::unexpected(not_running());
    // Read under the same lock as the change below, so the page that has just lost the main view
    // is known for certain.
    previous = shown_page_;
    shown_page_ = page;
  }
  // The old page may have dropped out of sight and has to be told. When the same page is shown
  // again, only one message goes out. The lock is released because sync_visibility() takes it
  // itself.
  if (previous && *previous != page) sync_visibility(*previous);
  sync_visibility(page);
  std::lock_guard state(state_lock_);
  publish_locked();
  // Describes whichever page is shown now, which can be another one if a second thread switched
  // while the lock was released.
  return view_state_locked(shown_page_);
}

std::expected<void, BrowserError> BrowserService::detach_page(PageNumber page) {
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end() || !found->second.created) return std::unexpected(not_running());
    // The shown page is left unchanged, so a page can be detached and shown at the same time;
    // publish_locked() then sends it once, as the main view.
    found->second.detached = true;
    publish_locked();
  }
  sync_visibility(page);
  return {};
}

std::expected<BrowserState, BrowserError> BrowserService::attach_page(PageNumber page) {
  std::optional<PageNumber> previous;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end()) return std::unexpected(not_running());
    // A page that is not detached is left as it is and does not become the shown page.
    if (!found->second.detached) return view_state_locked(page);
    found->second.detached = false;
    previous = shown_page_;
    shown_page_ = page;
    publish_locked();
  }
  if (previous && *previous != page) sync_visibility(*previous);
  sync_visibility(page);
  return main_state();
}

// Works out visibility afresh instead of taking it from the caller, so the message reflects the
// records at the time of reading. A page not yet created is skipped, because page_created() sends
// its first visibility.
void BrowserService::sync_visibility(PageNumber page) {
  bool visible = false;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end() || !found->second.created || !host_->host_link()) return;
    visible = visible_locked(page, found->second);
  }
  (void)send_page_command(page, bp::page_command::Visible{visible});
}

void BrowserService::place_page(PageNumber page, std::uint32_t width, std::uint32_t height, float scale) {
  const ViewSize size{width, height, scale};
  {
    std::lock_guard state(state_lock_);
    // Remembered even if the page is unknown: page_created() falls back to this size for a page
    // that has none of its own.
    main_view_size_ = size;
    auto found = pages_.find(page);
    if (found == pages_.end()) return;
    // Kept for a page that is not created yet, too; page_created() sends it then.
    found->second.page_size = size;
    if (!found->second.created || !host_->host_link()) return;
  }
  (void)send_page_command(page, bp::page_command::Resize{width, height, scale});
}

void BrowserService::set_main_view_visible(bool visible) {
  std::optional<PageNumber> shown;
  {
    std::lock_guard state(state_lock_);
    main_view_visible_ = visible;
    shown = shown_page_;
  }
  if (shown) sync_visibility(*shown);
}

// ---- holders and agents ----

std::expected<void, BrowserError> BrowserService::take_control(PageNumber page) {
  std::shared_ptr<std::mutex> acting;
  std::shared_ptr<AgentPointer> pointer;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end() || !found->second.created) return std::unexpected(not_running());
    auto agent = agent_pages_.find(found->second.owner);
    // Only the owner's current agent page can be taken over; for other pages the call fails with
    // NotAgentPage.
    if (agent == agent_pages_.end() || agent->second != page) {
      return std::unexpected(BrowserError{BrowserError::Kind::NotAgentPage, {}});
    }
    // A repeated call raises no second event and does not count as another take-over.
    if (found->second.held_by_person) return {};
    // Set before the wait at the end, so is_held() already answers true while the agent's running
    // action finishes.
    found->second.held_by_person = true;
    ++found->second.take_over_count;
    // Shared copies, since the record may be erased as soon as the state lock is released.
    acting = found->second.action_lock;
    pointer = found->second.agent_pointer;
  }
  if (events_) events_->control_changed(page, Holder::Person);
  pointer->clear_activity();
  clear_agent_label(page);
  if (events_) events_->agent_released();
  if (auto shown = show_page(page); !shown) return std::unexpected(std::move(shown.error()));
  // Waits for an agent's action that is running on the page to finish.
  std::lock_guard wait_for_agent(*acting);
  return {};
}

std::expected<void, BrowserError> BrowserService::hand_back(PageNumber page) {
  std::shared_ptr<PageLogs> logs;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end()) return std::unexpected(not_running());
    if (!found->second.held_by_person) return {};
    found->second.held_by_person = false;
    // Read once by take_handed_back_mark(), which also clears it.
    found->second.handed_back = true;
    found->second.recording.reset();  // a stopped draft stays
    logs = found->second.logs;
  }
  // What the page logged while the person had it is not the agent's to read.
  logs->clear_page_logs();
  if (events_) events_->control_changed(page, Holder::Agent);
  return {};
}

std::expected<void, BrowserError> BrowserService::assign_agent(PageNumber page) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end() || !found->second.created) return std::unexpected(not_running());
  const PageOwner& owner = found->second.owner;
  if (auto agent = agent_pages_.find(owner); agent != agent_pages_.end()) {
    // The owner's agent page cannot be moved while a person holds it, not even to the same page.
    if (auto held = pages_.find(agent->second); held != pages_.end() && held->second.held_by_person) {
      return std::unexpected(BrowserError{BrowserError::Kind::PersonHoldsAgentPage, {}});
    }
  }
  // Replaces the earlier entry; the page that was the agent's until now stays open as an ordinary
  // page of the same owner.
  agent_pages_.insert_or_assign(owner, page);
  publish_locked();
  return {};
}

void BrowserService::clear_agent_label(PageNumber page) {
  std::lock_guard state(state_lock_);
  if (auto found = pages_.find(page); found != pages_.end()) found->second.agent_label.reset();
  publish_locked();
}

// ---- agent tools ----

std::optional<PageFacts> BrowserService::page_facts(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  // A page the host has not yet created gives no facts, just like an unknown one.
  if (found == pages_.end() || !found->second.created) return std::nullopt;
  const PageRecord& record = found->second;
  return PageFacts{record.address,    record.title,      record.loading,
                   record.load_error, record.load_count, record.typed_mark};
}

std::shared_ptr<PageLogs> BrowserService::page_logs(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  // An unknown page gets fresh, empty logs so that callers need no null check. Whatever is written
  // there disappears with the last pointer to it.
  return found == pages_.end() ? std::make_shared<PageLogs>() : found->second.logs;
}

// Marks the next load on the page as the agent's, for as long as the returned object lives. The
// caller has to keep that object through its action; dropping it at once clears the mark again.
PageInUseMark BrowserService::mark_page_in_use(PageNumber page) {
  std::lock_guard state(state_lock_);
  if (auto found = pages_.find(page); found != pages_.end()) found->second.agent_navigation_mark = true;
  // Returned as a prvalue, so no temporary is destroyed on the way. Its destructor would take the
  // state lock that is held here.
  return PageInUseMark(weak_from_this(), page);
}

PageInUseMark::~PageInUseMark() { release_page_mark(*this); }

void release_page_mark(const PageInUseMark& mark) {
  // Declared before the lock guard and therefore released after it: if this is the last reference,
  // the mutex is unlocked before the service is destroyed.
  auto service = mark.pages.lock();
  if (!service) return;
  std::lock_guard state(service->state_lock_);
  if (auto found = service->pages_.find(mark.page); found != service->pages_.end()) {
    found->second.agent_navigation_mark = false;
  }
}

std::expected<json::Value, BrowserError> BrowserService::page_request(PageNumber page, std::string method,
                                                                      json::Value params,
                                                                      std::chrono::milliseconds limit) {
  return host_->page_request(page, std::move(method), std::move(params), limit);
}

// The caller reads load_count before acting and passes it in. If the count is still 4 after 600
// ms, no load is expected and the wait ends; if it became 5, the wait lasts until loading turns
// false. The limit ends the wait in either case, and the caller is not told which it was.
void BrowserService::wait_settled(PageNumber page, std::uint32_t count_before, std::chrono::milliseconds limit,
                                  const std::function<void(bool)>& waiting) {
  constexpr auto kNoLoadGrace = std::chrono::milliseconds(600);
  constexpr auto kLookAgain = std::chrono::milliseconds(100);
  const auto start = Clock::now();
  const auto deadline = start + limit;
  // Empty until the first report, so that one goes out whatever its value; after that only changes
  // are passed on.
  std::optional<bool> told;
  auto tell = [&](bool loading) {
    if (waiting && told != loading) waiting(loading);
    told = loading;
  };
  for (;;) {
    // Stays true when the page is gone or the host link is lost, so the wait ends at once in both
    // cases.
    bool settled = true;
    bool loading = false;
    {
      std::unique_lock state(state_lock_);
      auto found = pages_.find(page);
      if (found != pages_.end() && host_->host_link()) {
        const auto now = Clock::now();
        if (found->second.load_count == count_before) {
          settled = now - start >= kNoLoadGrace;
        } else {
          loading = found->second.loading;
          settled = !loading;
        }
        if (!settled && now < deadline) {
          // The pointer's spinner is told outside the state lock, below.
          if (told == loading) {
            // Waits only when the callback already knows the current value; otherwise the turn
            // ends, the lock is released and tell() runs first. The wait is cut to 100 ms because
            // nothing signals that the 600 ms have passed.
            changed_.wait_for(state, std::min<Clock::duration>(kLookAgain, deadline - now));
            continue;
          }
        } else {
          settled = true;
        }
      }
    }
    if (settled) break;
    tell(loading);
  }
  // Reports false on each way out, so a spinner switched on during the wait does not stay on.
  tell(false);
}

// ---- the agent pointer ----

void BrowserService::with_pointer(PageNumber page, const std::function<void(AgentPointer&)>& act) {
  // The shared copy lets the action run without the state lock. For an unknown page the action is
  // not called at all.
  std::shared_ptr<AgentPointer> pointer = page_pointer(page);
  if (!pointer) return;
  act(*pointer);
  redraw_if_shown(page);
}

void BrowserService::redraw_if_shown(PageNumber page) {
  if (frame_sink_ && is_shown(page)) frame_sink_->request_redraw();
}

void BrowserService::start_agent_activity(PageNumber page, std::string session, std::string agent,
                                          std::string label) {
  std::shared_ptr<AgentPointer> pointer;
  std::optional<ViewSize> view;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end()) return;
    pointer = found->second.agent_pointer;
    view = main_view_size_;
  }
  const PointerInstant now = PointerClock::now();
  // Copied because the agent's name is moved into the pointer next but is still needed for the
  // page's label.
  std::string kind = agent;
  pointer->start_activity(std::move(session), std::move(agent), std::move(label), now);
  // A pointer that has never been placed starts in the middle of the main view: 640, 360 for a
  // view of 1280 by 720. It stays unplaced while no view size is known.
  if (!pointer->has_pointer_position() && view) pointer->move_pointer(now, view->width / 2.0, view->height / 2.0);
  {
    std::lock_guard state(state_lock_);
    // Looked up again, as the page may have closed while the lock was released.
    if (auto found = pages_.find(page); found != pages_.end()) found->second.agent_label = std::move(kind);
    publish_locked();
  }
  redraw_if_shown(page);
  // Only one watcher runs per pointer; if one already does, it will also see this new activity
  // through to its end.
  if (!pointer->claim_watcher()) return;
  try {
    // The pointer is copied: a thread that fails to start must leave it here.
    std::thread watcher(watch_agent_control, weak_from_this(), page, pointer);
    tarn_core::name_thread(watcher.native_handle(), "agent-control-watch");
    watcher.detach();
  } catch (const std::system_error& error) {
    // The next activity on the page tries again; this one's overlay still fades by itself.
    pointer->release_watcher();
    tarn_core::log::warn(kLogTarget, "the agent watcher of page {} could not start: {}", page, error.what());
  }
}

void BrowserService::set_agent_visibility(PageNumber page, bool acting) {
  // An acting agent makes the page visible to the engine even if no view shows it. When it stops,
  // the page falls back to its real visibility.
  bool visible = acting;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end() || !found->second.created || !host_->host_link()) return;
    visible = visible || visible_locked(page, found->second);
  }
  (void)send_page_command(page, bp::page_command::Visible{visible});
}

bool BrowserService::take_handed_back_mark(PageNumber page) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  // Reads and clears in one step under the lock, so one handing back is reported once.
  return found != pages_.end() && std::exchange(found->second.handed_back, false);
}

// Looks at the overlay every 200 ms until it is gone, then clears the label and announces the
// release. The service is held weakly, so a lingering overlay does not keep it alive; the pointer
// is held strongly because the loop uses it throughout.
void BrowserService::watch_agent_control(std::weak_ptr<BrowserService> service, PageNumber page,
                                         std::shared_ptr<AgentPointer> pointer) {
  using namespace std::chrono_literals;
  // The snapshot itself ends the activity once it has lingered.
  do {
    while (pointer->overlay_at(PointerClock::now())) std::this_thread::sleep_for(200ms);
    pointer->release_watcher();
    // An activity started after the last look found the flag still raised and
    // started no watcher of its own: this one goes on for it.
  } while (pointer->overlay_at(PointerClock::now()) && pointer->claim_watcher());
  if (auto self = service.lock()) {
    self->clear_agent_label(page);
    if (self->events_) self->events_->agent_released();
  }
}

std::chrono::nanoseconds BrowserService::pointer_move(PageNumber page, double x, double y) {
  // Stays zero if the page is unknown, as the action below is then not run.
  std::chrono::nanoseconds length{};
  with_pointer(page, [&](AgentPointer& pointer) { length = pointer.move_pointer(PointerClock::now(), x, y); });
  return length;
}

void BrowserService::pointer_click(PageNumber page) {
  with_pointer(page, [](AgentPointer& pointer) { pointer.mark_click(PointerClock::now()); });
}

void BrowserService::set_page_pointer_caret(PageNumber page, bool on) {
  with_pointer(page, [on](AgentPointer& pointer) { pointer.set_pointer_caret(on); });
}

void BrowserService::pointer_waiting(PageNumber page, bool on) {
  with_pointer(page, [on](AgentPointer& pointer) { pointer.set_pointer_waiting(on); });
}

void BrowserService::pointer_gesture(PageNumber page, const PointerGesture& gesture) {
  with_pointer(page, [&](AgentPointer& pointer) { pointer.start_gesture(PointerClock::now(), gesture); });
}

void BrowserService::note_agent_activity(PageNumber page) {
  with_pointer(page, [](AgentPointer& pointer) { pointer.finish_action(PointerClock::now()); });
}

void BrowserService::agent_session_status(const std::string& session, bool working) {
  std::vector<std::shared_ptr<AgentPointer>> pointers;
  std::optional<PageNumber> shown;
  {
    std::lock_guard state(state_lock_);
    // The session is passed to every page's pointer, since the records do not say which session
    // acts on which page.
    for (auto& [page, record] : pages_) pointers.push_back(record.agent_pointer);
    shown = shown_page_;
  }
  const PointerInstant now = PointerClock::now();
  for (auto& pointer : pointers) pointer->set_session_working(session, working, now);
  if (shown) redraw_if_shown(*shown);
}

// ---- host traffic ----

bool BrowserService::wants_frame(PageNumber page) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return false;
  // A page out of sight still gets a frame when its thumbnail is due. Without a frame sink,
  // thumbnails are the only reason to want one.
  return (frame_sink_ && visible_locked(page, found->second)) ||
         thumbnail_due(found->second.thumbnail_time, Clock::now());
}

void BrowserService::frame_arrived(PageFrame frame) {
  bool on_screen = false;
  Clock::time_point due;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(frame.page);
    if (found == pages_.end()) return;
    on_screen = frame_sink_ && visible_locked(frame.page, found->second);
    const auto now = Clock::now();
    const auto& last = found->second.thumbnail_time;
    // Relies on thumbnail_due() being true for a page without an earlier time, because the time is
    // dereferenced otherwise. With a last thumbnail at 10.0 s, a frame at 10.3 s and the
    // one-second wait, the result is 11.0 s.
    due = thumbnail_due(last, now) ? now : *last + kThumbnailInterval;
  }
  // The thumbnail is made on the thumbnails' thread from the same pixels, so
  // the picture reaches the screen without waiting for it; inside the
  // one-second wait only the newest frame is kept for it.
  trailing_->keep(frame, due);
  // The frame is moved away here, so it has to be handed to the thumbnail worker first.
  if (on_screen) frame_sink_->push_frame(std::move(frame));
}

void BrowserService::trailing_thumbnail(PageFrame frame) {
  {
    std::lock_guard state(state_lock_);
    // The page may have closed while its frame was waiting, and checking first saves the encoding.
    // store_thumbnail() checks again, because the encoding runs without the lock.
    if (!pages_.contains(frame.page)) return;
  }
  if (!frame.pixels) return;
  if (auto png = make_thumbnail(frame.width, frame.height, *frame.pixels)) store_thumbnail(frame.page, std::move(*png));
}

void BrowserService::store_thumbnail(PageNumber page, std::string png) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return;
  found->second.thumbnail = png;
  // The wait for the next thumbnail counts from storing this one, not from the arrival of its
  // frame.
  found->second.thumbnail_time = Clock::now();
  // Under the lock, as every other page event: a close in between would
  // otherwise publish the page list first, and a view would keep the closed
  // page's picture.
  if (events_) events_->thumbnail_changed(page, png);
}

void BrowserService::page_created(PageNumber page) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  // A page closed in the meantime still hears how it stands, and nothing else changes.
  const bool visible = found != pages_.end() && visible_locked(page, found->second);
  // The page's own size comes first, then the last size given for the main view. If neither is
  // known, no resize is sent.
  std::optional<ViewSize> size = found != pages_.end() && found->second.page_size ? found->second.page_size
                                                                                    : main_view_size_;
  // Sent before the created flag is set and with the lock held. Until then sync_visibility() and
  // place_page() skip the page, so these first messages come before theirs.
  if (host_->host_link()) {
    (void)send_page_command(page, bp::page_command::Visible{visible});
    if (size) (void)send_page_command(page, bp::page_command::Resize{size->width, size->height, size->scale});
  }
  if (found != pages_.end()) found->second.created = true;
  // Wakes wait_page_created(), which looks for the flag just set.
  changed_.notify_all();
}

// Also runs for pages that close_page() has already removed; then it finds no record and the
// cleanup list stays empty.
void BrowserService::page_closed(PageNumber page) {
  {
    std::lock_guard state(state_lock_);
    remove_page_locked(page);
    publish_locked();
  }
  drop_gone_pages();
}

void BrowserService::page_event(PageNumber page, const bp::PageEvent& event) {
  // Log events are handled before the state lock is taken, because page_logs() takes it itself.
  // They change no view state, so nothing is published for them.
  if (auto* cdp = std::get_if<bp::page_event::CdpEvent>(&event)) {
    page_logs(page)->record_cdp_event(cdp->method, cdp->params);
    return;
  }
  if (auto* notice = std::get_if<bp::page_event::Notice>(&event)) {
    page_logs(page)->log_notice(notice->text);
    return;
  }
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return;
  PageRecord& record = found->second;
  if (auto* title = std::get_if<bp::page_event::Title>(&event)) {
    record.title = title->title;
  } else if (auto* address = std::get_if<bp::page_event::Address>(&event)) {
    record.address = address->url;
    // A new address makes the earlier load failure out of date, so views stop showing it.
    record.load_error.reset();
  } else if (auto* loading = std::get_if<bp::page_event::Loading>(&event)) {
    if (loading->loading) {
      // Counts load starts, not ends. wait_settled() compares this number to tell whether a load
      // began after an action.
      ++record.load_count;
      // The agent's mark covers one load start: it is used up here and clears the typed mark. The
      // next load start without it leaves the typed mark as it is, or raises it if a person holds
      // the page.
      if (record.agent_navigation_mark) {
        record.agent_navigation_mark = false;
        record.typed_mark = false;
      } else if (record.held_by_person) {
        record.typed_mark = true;
      }
    }
    record.loading = loading->loading;
    record.can_go_back = loading->can_go_back;
    record.can_go_forward = loading->can_go_forward;
  } else if (auto* failed = std::get_if<bp::page_event::LoadFailed>(&event)) {
    // A failed load also ends the loading state, so wait_settled() does not sit out its whole
    // limit.
    record.loading = false;
    record.load_error = failed->message;
  } else {
    return;
  }
  publish_locked();
}

void BrowserService::host_changed() {
  {
    std::lock_guard state(state_lock_);
    // A host that is not running has no pages: they went with the one before.
    if (host_->status() != BrowserStatus::Running) {
      // Numbers and detached windows are queued before the maps are cleared, since that
      // information is lost afterwards.
      for (const auto& [page, record] : pages_) {
        gone_pages_.push_back(page);
        if (record.detached) gone_windows_.push_back(page);
      }
      pages_.clear();
      agent_pages_.clear();
      shown_page_.reset();
    }
    // Sends the emptied page list and wakes wait_page_created(), which then finds its record
    // missing and reports that the engine stopped.
    publish_locked();
  }
  drop_gone_pages();
}

}  // namespace tarn::browser
