#pragma once
// The browser's one shared object: the host, the table of pages with their
// owners and holders, each owner's agent page, the page shown in the main
// view and the pages in windows of their own. Every change is published to
// the UI through `BrowserEvents`, and only when what a view or the page list
// shows has changed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/agent_pointer.hpp"
#include "browser/browser_error.hpp"
#include "browser/browser_host.hpp"
#include "browser/browser_state.hpp"
#include "browser/engine_installer.hpp"
#include "browser/frame_sink.hpp"
#include "browser/page_logs.hpp"
#include "browser/trailing_thumbnails.hpp"
#include "browser/page_owner.hpp"
#include "browser/page_windows.hpp"
#include "browser/step_recording.hpp"

namespace tarn::browser {

/// Sends the browser's events to the UI; an emission that fails is dropped.
class BrowserEvents {
 public:
  using Emit = std::function<void(std::string_view event, std::string payload)>;
  explicit BrowserEvents(Emit emit) : emit_(std::move(emit)) {}

  void state_changed(const BrowserState& state) const;
  void pages_changed(const std::vector<BrowserPageInfo>& pages) const;
  void thumbnail_changed(PageNumber page, const std::string& png) const;
  void agent_released() const;
  void control_changed(PageNumber page, Holder holder) const;

 private:
  void send(std::string_view event, std::string payload) const;
  Emit emit_;
};

struct ViewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0f;
  friend bool operator==(const ViewSize&, const ViewSize&) = default;
};

struct PageRecord {
  PageOwner owner;
  std::string address;
  std::string title;
  std::optional<std::string> load_error;
  bool loading = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  std::optional<StepRecording> recording;  // the person's steps being recorded
  std::optional<StepRecording> draft;      // the last recording stopped
  std::uint64_t take_over_count = 0;
  bool held_by_person = false;
  bool handed_back = false;
  bool typed_mark = false;             // the person used the page
  bool agent_navigation_mark = false;  // the in-use mark: the next load is the agent's
  std::optional<std::string> agent_label;
  std::optional<std::string> thumbnail;
  std::optional<std::chrono::steady_clock::time_point> thumbnail_time;
  std::optional<ViewSize> page_size;
  std::shared_ptr<AgentPointer> agent_pointer = std::make_shared<AgentPointer>();
  std::shared_ptr<std::mutex> action_lock = std::make_shared<std::mutex>();  // held while an agent tool acts
  std::uint32_t load_count = 0;
  std::shared_ptr<PageLogs> logs = std::make_shared<PageLogs>();
  bool created = false;  // the host has confirmed the page
  bool detached = false;
};

/// What the recording panel reads of a page, copied at one moment.
struct RecordingFacts {
  PageOwner owner;
  std::optional<std::string> draft_markdown;
  bool recording = false;
  bool typed_mark = false;
};

/// The element a recorded click landed on.
struct RecordedClickTarget {
  std::string role;
  std::optional<std::string> name;
};

class BrowserService;

/// A page's in-use mark: while it is held, the page's coming load is the
/// agent's. Made by `BrowserService::mark_page_in_use`; going, it is released
/// (`release_page_mark`).
class PageInUseMark {
 public:
  PageInUseMark(std::weak_ptr<BrowserService> pages, PageNumber page) : pages(std::move(pages)), page(page) {}
  ~PageInUseMark();
  PageInUseMark(const PageInUseMark&) = delete;
  PageInUseMark& operator=(const PageInUseMark&) = delete;

  std::weak_ptr<BrowserService> pages;
  PageNumber page;
};

/// Clears the in-use flag of the mark's page under the page table's lock,
/// when the service and the page are still there.
void release_page_mark(const PageInUseMark& mark);

/// What an agent's tool reads of its page, copied at one moment.
struct PageFacts {
  std::string address;
  std::string title;
  bool loading = false;
  std::optional<std::string> load_error;
  std::uint32_t load_count = 0;  // raised each time a load begins
  bool typed_mark = false;
};

class BrowserService : public std::enable_shared_from_this<BrowserService> {
 public:
  /// The engine lives under `home` (engine_files); `frame_sink` may be null (no views).
  /// `engine_key` is the public key engine manifests must be signed with.
  static std::shared_ptr<BrowserService> create(std::filesystem::path home, std::shared_ptr<BrowserEvents> events,
                                                std::shared_ptr<FrameSink> frame_sink,
                                                std::optional<std::string> engine_key = std::nullopt);
  ~BrowserService();

  // ---- set once at setup, before any host starts ----
  /// The windows of detached pages: a page that goes takes its window along.
  void set_page_windows(std::shared_ptr<PageWindows> windows) { page_windows_ = std::move(windows); }
  /// Where each host's memory ceiling in MiB is read; without it the engine has none.
  void set_memory_limit(std::function<std::uint32_t()> mib) { memory_limit_mib_ = std::move(mib); }

  // ---- the host ----
  /// A running host that has said "ready"; EngineMissing or EngineOutdated,
  /// naming the host program, when the engine under the home folder cannot be used.
  std::expected<void, BrowserError> ensure_running();
  void close_browser();
  BrowserStatus status() const;

  // ---- reading; a missing page gives empty or false values ----
  BrowserState main_state() const;
  BrowserState page_state(PageNumber page) const;
  std::vector<BrowserPageInfo> page_infos() const;
  std::expected<BrowserPageInfo, BrowserError> page_info(PageNumber page) const;
  /// One per page that has a thumbnail, in page number order.
  std::vector<BrowserThumbnail> thumbnails() const;
  bool is_detached(PageNumber page) const;
  bool is_held(PageNumber page) const;
  bool typed_mark(PageNumber page) const;
  bool is_shown(PageNumber page) const;
  std::shared_ptr<std::mutex> action_lock(PageNumber page) const;
  /// The page's agent pointer; null for a missing page.
  std::shared_ptr<AgentPointer> page_pointer(PageNumber page) const;

  // ---- pages ----
  /// Enters a page for `owner` and has the host make it. Asked for an agent
  /// page the owner has already, waits for that one instead.
  std::expected<PageNumber, BrowserError> create_page(const PageOwner& owner, bool as_agent_page);
  /// Success for a missing page; NotRunning without a host, the page staying.
  std::expected<void, BrowserError> close_page(PageNumber page);
  void forget_page(PageNumber page);
  /// Waits up to 10 seconds for the host to confirm `page`.
  std::expected<void, BrowserError> wait_page_created(PageNumber page);
  /// The person's new page, shown, and sent to `address` when one is given.
  std::expected<BrowserPageInfo, BrowserError> new_page(const PageOwner& owner, std::optional<std::string> address);
  std::expected<PageNumber, BrowserError> agent_page(const PageOwner& owner);
  std::expected<BrowserState, BrowserError> open_address(std::optional<std::string> address);
  std::expected<void, BrowserError> navigate(std::string_view address);
  /// The person's address bar and history buttons, on the shown page.
  std::expected<void, BrowserError> navigate_shown_page(browser_protocol::PageCommand command);
  std::expected<void, BrowserError> send_page_command(PageNumber page, browser_protocol::PageCommand command);
  /// The person's input from a view, sent whoever holds the page: a key
  /// press, text or an edit sets the page's typed mark on the way.
  std::expected<void, BrowserError> send_person_input(PageNumber page, browser_protocol::PageCommand command);

  // ---- views ----
  std::expected<BrowserState, BrowserError> show_page(PageNumber page);
  std::expected<void, BrowserError> detach_page(PageNumber page);
  std::expected<BrowserState, BrowserError> attach_page(PageNumber page);
  void place_page(PageNumber page, std::uint32_t width, std::uint32_t height, float scale);
  void set_main_view_visible(bool visible);
  /// Tells the host whether the page is on screen; a failure is dropped.
  void sync_visibility(PageNumber page);

  // ---- holders and agents ----
  std::expected<void, BrowserError> take_control(PageNumber page);
  std::expected<void, BrowserError> hand_back(PageNumber page);
  std::expected<void, BrowserError> assign_agent(PageNumber page);
  void clear_agent_label(PageNumber page);

  // ---- agent tools ----
  /// The page's facts; none for a page that is missing or not yet made.
  std::optional<PageFacts> page_facts(PageNumber page) const;
  /// The page's logs; a fresh store nobody else holds for a missing page.
  std::shared_ptr<PageLogs> page_logs(PageNumber page) const;
  /// Marks the coming load as the agent's until the mark goes; a missing page gets no mark.
  [[nodiscard]] PageInUseMark mark_page_in_use(PageNumber page);
  /// One CDP call on the page: its result, PageRefused, PageTimeout or NotRunning.
  std::expected<tarn_core::json::Value, BrowserError> page_request(PageNumber page, std::string method,
                                                                  tarn_core::json::Value params,
                                                                  std::chrono::milliseconds limit);
  /// Waits until the page has settled after an action sent when its load
  /// count was `count_before`: 600 ms without a load beginning, or the load
  /// that began has ended. Ends early when the page or the host goes; never
  /// fails. `waiting` hears whether the page is loading meanwhile, last false.
  void wait_settled(PageNumber page, std::uint32_t count_before, std::chrono::milliseconds limit,
                    const std::function<void(bool)>& waiting);

  // ---- the agent pointer; a missing page is skipped, and the main view is
  // ---- drawn again when the page is the one it shows ----
  /// An agent's tool call begins on the page: starts or refreshes its
  /// activity, puts a pointer that has no position yet in the middle of the
  /// main view, lists the page under the agent's kind, and watches the
  /// activity until it has lingered.
  void start_agent_activity(PageNumber page, std::string session, std::string agent, std::string label);
  /// While an agent acts the host draws the page even off screen; after, the
  /// page is visible again only where a view shows it. Nothing for a page
  /// that is missing or not yet made; a failure to tell the host is dropped.
  void set_agent_visibility(PageNumber page, bool acting);
  /// Whether the person gave the page back since the last agent call asked; clears the mark.
  bool take_handed_back_mark(PageNumber page);
  /// Glides the pointer to (x, y) in view pixels; the caller waits the given
  /// length before acting. Zero without an activity.
  std::chrono::nanoseconds pointer_move(PageNumber page, double x, double y);
  void pointer_click(PageNumber page);
  void set_page_pointer_caret(PageNumber page, bool on);
  void pointer_waiting(PageNumber page, bool on);
  void pointer_gesture(PageNumber page, const PointerGesture& gesture);
  /// A tool action on the page has ended: the overlay starts to linger.
  void note_agent_activity(PageNumber page);
  /// The hook hub's status of an agent session, for its pointer on every page.
  void agent_session_status(const std::string& session, bool working);

  /// Keeps the page's new thumbnail and announces it; a page that is gone is skipped.
  void store_thumbnail(PageNumber page, std::string png);
  /// The thumbnail of a frame kept through its page's one-second wait.
  void trailing_thumbnail(PageFrame frame);

  // ---- the person's step recording (recording_commands.cpp); a missing page is NotRunning ----
  /// Starts recording while the person holds the page; a recording in progress goes on unchanged.
  std::expected<void, BrowserError> recording_start(PageNumber page);
  /// The recording in progress, if any, becomes the draft.
  std::expected<void, BrowserError> recording_stop(PageNumber page);
  /// Drops the recording and the draft.
  std::expected<void, BrowserError> recording_discard(PageNumber page);
  std::expected<RecordingFacts, BrowserError> recording_facts(PageNumber page) const;
  /// Fills in the clicked element of the click step `index` of the recording,
  /// in progress or stopped, of take-over `take_over`; anything else is dropped.
  void set_click_target(PageNumber page, std::uint64_t take_over, std::size_t index, RecordedClickTarget target);
  /// Clears the typed mark: the agent may read the page as it stands.
  std::expected<void, BrowserError> share_page(PageNumber page);

  // ---- the engine (engine_commands.cpp); one install or removal at a time, else Busy ----
  EngineStatus engine_status() const;
  /// A browser that had failed for want of an engine shows as stopped afterwards.
  std::expected<EngineStatus, EngineError> engine_install(bool force, const EngineProgressFn& on_progress);
  /// Closes the browser first.
  std::expected<EngineStatus, EngineError> engine_remove();
  /// Ends the install under way with Cancelled, at once; nothing when none runs.
  void engine_cancel();

 private:
  friend void release_page_mark(const PageInUseMark& mark);
  using View = std::optional<PageNumber>;  // a page, or the main view with none shown

  BrowserService(std::shared_ptr<BrowserEvents> events, std::shared_ptr<FrameSink> frame_sink)
      : events_(std::move(events)), frame_sink_(std::move(frame_sink)) {}

  BrowserHostHooks host_hooks();
  /// Adds the person's step to the recording in progress: the take-over
  /// count and the step's index, or none when it is not kept.
  std::optional<std::pair<std::uint64_t, std::size_t>> append_step_locked(PageRecord& record, RecordedStep step);
  BrowserState view_state_locked(View view) const;
  std::vector<BrowserPageInfo> page_infos_locked() const;
  void publish_locked();
  void remove_page_locked(PageNumber page);
  /// Tells the frame sink which pages left the table and closes the windows
  /// of those that were detached; called without the state lock.
  void drop_gone_pages();
  bool visible_locked(PageNumber page, const PageRecord& record) const;
  /// Applies `act` to the page's pointer, without the state lock, then draws the main view again if it shows the page.
  void with_pointer(PageNumber page, const std::function<void(AgentPointer&)>& act);
  void redraw_if_shown(PageNumber page);
  /// The watcher thread's body: waits until the page's activity has ended, then releases the agent.
  static void watch_agent_control(std::weak_ptr<BrowserService> service, PageNumber page,
                                  std::shared_ptr<AgentPointer> pointer);

  // Host traffic, on the link's reader thread.
  bool wants_frame(PageNumber page);
  void frame_arrived(PageFrame frame);
  void page_created(PageNumber page);
  void page_closed(PageNumber page);
  void page_event(PageNumber page, const browser_protocol::PageEvent& event);
  void host_changed();

  const std::shared_ptr<BrowserEvents> events_;
  const std::shared_ptr<FrameSink> frame_sink_;
  std::shared_ptr<BrowserHost> host_;
  std::unique_ptr<TrailingThumbnails> trailing_;
  std::filesystem::path home_;
  std::optional<std::string> engine_key_;
  std::atomic<bool> engine_busy_{false};  // apart from the state lock: an install takes minutes
  http::TransferStop engine_stop_;

  mutable std::mutex state_lock_;
  std::condition_variable changed_;
  std::vector<BrowserPageInfo> published_pages_;
  std::optional<BrowserState> published_main_;
  std::map<PageNumber, BrowserState> published_windows_;  // pages in windows of their own
  std::optional<PageNumber> shown_page_;
  std::optional<ViewSize> main_view_size_;
  std::map<PageNumber, PageRecord> pages_;
  std::map<PageOwner, PageNumber> agent_pages_;
  bool main_view_visible_ = true;
  std::vector<PageNumber> gone_pages_;  // left the table, not yet told to the frame sink
  std::vector<PageNumber> gone_windows_;  // of those, the detached ones, whose windows are still open
  std::shared_ptr<PageWindows> page_windows_;
  std::function<std::uint32_t()> memory_limit_mib_;
};

}  // namespace tarn::browser
