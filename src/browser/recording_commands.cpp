/*
 * Records a person's steps on a browser tab and turns them into a draft that can be saved as a
 * bot's skill. Each page's record holds a recording in progress and, apart from it, the draft of
 * the last one stopped; the service methods change both under state_lock_. Starting needs the
 * person to hold the tab, stopping moves the recording into the draft, and saving needs that
 * draft. The panel functions work from one snapshot of these facts, and the commands at the end
 * pass their arguments on to them or to the service.
 */
#include "browser/recording_commands.hpp"

#include "browser/recorded_skill.hpp"

namespace tarn::browser {

using error::IpcError;
using error::IpcErrorKind;
using ipc::RunMode;

namespace {

// A page number without a record gives the same error as a browser that is not running; callers
// cannot tell the two apart.
BrowserError page_missing() { return {BrowserError::Kind::NotRunning, {}}; }

}  // namespace

// ---- the service's side, under its state lock ----

std::expected<void, BrowserError> BrowserService::recording_start(PageNumber page) {
  std::string address;
  {
    std::lock_guard state(state_lock_);
    auto found = pages_.find(page);
    if (found == pages_.end()) return std::unexpected(page_missing());
    // This is a copy because the record may change or go away once the lock is released.
    address = found->second.address;
  }
  // The address is parsed outside the lock; the page is looked up again after.
  std::string site = recording_site(address);
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return std::unexpected(page_missing());
  PageRecord& record = found->second;
  // The holder is checked under the same lock that stores the recording, so the tab cannot change
  // hands between the two.
  if (!record.held_by_person) return std::unexpected(BrowserError{BrowserError::Kind::PersonMustHold, {}});
  if (record.recording) return {};  // starting twice does not start again
  // The opened site is step 0, so a recording is never empty and the person's first action has
  // index 1. The take-over count is stored to tell this recording's steps from those of another
  // take-over. An earlier draft stays until this recording is stopped.
  record.recording = StepRecording{{recorded_step::Open{std::move(site)}}, record.take_over_count, false};
  return {};
}

std::expected<void, BrowserError> BrowserService::recording_stop(PageNumber page) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return std::unexpected(page_missing());
  PageRecord& record = found->second;
  // Without this check a second stop would overwrite the draft with nothing.
  if (record.recording) {
    record.draft = std::move(record.recording);
    // A moved-from optional still has a value, so without the reset the tab would go on counting
    // as recording.
    record.recording.reset();
  }
  return {};
}

std::expected<void, BrowserError> BrowserService::recording_discard(PageNumber page) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return std::unexpected(page_missing());
  found->second.recording.reset();
  found->second.draft.reset();
  return {};
}

// All the facts are read under one lock, so status, draft and owner belong to the same moment. The
// Markdown is rendered here too, and callers need no access to the record.
std::expected<RecordingFacts, BrowserError> BrowserService::recording_facts(PageNumber page) const {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return std::unexpected(page_missing());
  const PageRecord& record = found->second;
  return RecordingFacts{record.owner,
                        record.draft ? std::optional(steps_markdown(*record.draft)) : std::nullopt,
                        record.recording.has_value(), record.typed_mark};
}

// The caller must hold state_lock_, as the name says. The returned take-over count and index are
// what set_click_target needs to find this step later. Nothing is returned when the step was not
// kept: the person does not hold the tab, nothing is being recorded, or the recording is full.
std::optional<std::pair<std::uint64_t, std::size_t>> BrowserService::append_step_locked(PageRecord& record,
                                                                                        RecordedStep step) {
  if (!record.held_by_person || !record.recording) return std::nullopt;
  StepRecording& recording = *record.recording;
  // A full recording stays open but takes no more steps. The flag is set by the first step turned
  // away, so a recording that is exactly full is not marked as cut short.
  if (recording.steps.size() >= kMaxRecordedSteps) {
    recording.truncated = true;
    return std::nullopt;
  }
  recording.steps.push_back(std::move(step));
  return std::pair{record.take_over_count, recording.steps.size() - 1};
}

// Fills in what a recorded click hit, after the step itself was appended. The lock was free in
// between, so the page, the recording or the step may be gone; the call then changes nothing.
void BrowserService::set_click_target(PageNumber page, std::uint64_t take_over, std::size_t index,
                                      RecordedClickTarget target) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return;
  // The press may have been recorded just before the person stopped: the draft gets it too.
  for (std::optional<StepRecording>* recording : {&found->second.recording, &found->second.draft}) {
    // An index alone is not enough: after a new take-over, the same index can belong to an
    // unrelated step.
    if (!*recording || (*recording)->take_over != take_over || index >= (*recording)->steps.size()) continue;
    if (auto* click = std::get_if<recorded_step::Click>(&(*recording)->steps[index])) {
      // The values are copied, not moved, because the loop may go on to the draft with the same
      // target.
      click->role = target.role;
      click->name = target.name;
    }
  }
}

std::expected<void, BrowserError> BrowserService::share_page(PageNumber page) {
  std::lock_guard state(state_lock_);
  auto found = pages_.find(page);
  if (found == pages_.end()) return std::unexpected(page_missing());
  // Only the mark is cleared; the holder, the recording and the draft stay as they are.
  found->second.typed_mark = false;
  return {};
}

// ---- the panel ----

std::expected<RecordingState, BrowserError> recording_state(const BrowserService& service, PageNumber page) {
  auto facts = service.recording_facts(page);
  if (!facts) return std::unexpected(std::move(facts.error()));
  RecordingState state;
  // A recording in progress wins over a draft. While a second recording runs, the status is
  // Recording and the Markdown still shows the previous draft.
  state.status = facts->recording ? RecordingStatus::Recording
                 : facts->draft_markdown ? RecordingStatus::Draft
                                         : RecordingStatus::Idle;
  state.markdown = std::move(facts->draft_markdown);
  state.agent_reads_page = !facts->typed_mark;
  // The bot stays empty for any other kind of owner, and the person then has to choose one when
  // saving.
  if (const auto* owner = std::get_if<page_owner::Bot>(&facts->owner)) state.bot = owner->id;
  return state;
}

// The draft is only required to exist and is not used up, so a refused save can be tried again and
// one draft can be saved under several names.
std::expected<std::vector<BotSkill>, IpcError> save_recorded_skill(BrowserService& service, const BotSkillStore* store,
                                                                  PageNumber page, const std::optional<std::string>& bot,
                                                                  const std::string& name,
                                                                  const std::string& description,
                                                                  const std::string& body) {
  auto facts = service.recording_facts(page);
  if (!facts) return std::unexpected(to_ipc_error(facts.error()));
  // The draft's own Markdown is not used: the skill carries what the person reviewed.
  if (!facts->draft_markdown) {
    return std::unexpected(IpcError{IpcErrorKind::InvalidBot, "there is no stopped recording to save"});
  }
  std::string keeper;
  // The tab's own bot decides. For a tab of "scout", no choice or "scout" saves to scout, and
  // "helper" is refused. Only a tab without a bot uses the choice, and there it is required.
  if (const auto* owner = std::get_if<page_owner::Bot>(&facts->owner)) {
    if (bot && *bot != owner->id) {
      return std::unexpected(
          IpcError{IpcErrorKind::InvalidBot, "this tab belongs to another bot, so its skill goes to that bot"});
    }
    keeper = owner->id;
  } else if (bot) {
    keeper = *bot;
  } else {
    return std::unexpected(IpcError{IpcErrorKind::InvalidBot, "choose the bot that keeps this skill"});
  }
  return install_recorded_skill(store, keeper, name, description, body);
}

// ---- commands ----

std::expected<void, BrowserError> browser_page_recording_start(PageNumber page, RecordingService service) {
  return service->recording_start(page);
}

std::expected<void, BrowserError> browser_page_recording_stop(PageNumber page, RecordingService service) {
  return service->recording_stop(page);
}

std::expected<void, BrowserError> browser_page_recording_discard(PageNumber page, RecordingService service) {
  return service->recording_discard(page);
}

std::expected<RecordingState, BrowserError> browser_page_recording_state(PageNumber page, RecordingService service) {
  return recording_state(*service, page);
}

std::expected<void, BrowserError> browser_page_share(PageNumber page, RecordingService service) {
  return service->share_page(page);
}

std::expected<std::vector<BotSkill>, IpcError> browser_page_recording_save_skill(
    PageNumber page, std::optional<std::string> bot, std::string name, std::string description, std::string body,
    AppHandle app, RecordingService service) {
  // The shared pointer is held in a local so the store lives until the save returns. A null one is
  // passed on, and install_recorded_skill answers that there is no such bot.
  const std::shared_ptr<BotSkillStore> store = app.state.try_get<BotSkillStore>();
  return save_recorded_skill(*service, store.get(), page, bot, name, description, body);
}

// In each of these entries, args names the values the caller sends, in the order of the function's
// parameters; the service and the app handle are not listed. With constinit an entry is ready
// before any dynamic initialisation runs.
constinit const ipc::CommandEntry kBrowserPageRecordingStateCommand =
    ipc::command<&browser_page_recording_state>({.name = "browser_page_recording_state",
                                                 .args = {"page"},
                                                 .run = RunMode::Task,
                                                 .doc = "What the recording panel shows about the tab."});
constinit const ipc::CommandEntry kBrowserPageRecordingStartCommand = ipc::command<&browser_page_recording_start>(
    {.name = "browser_page_recording_start",
     .args = {"page"},
     .run = RunMode::Task,
     .doc = "Starts recording the person's steps on the tab they hold; a recording in progress goes on."});
constinit const ipc::CommandEntry kBrowserPageRecordingStopCommand =
    ipc::command<&browser_page_recording_stop>({.name = "browser_page_recording_stop",
                                                .args = {"page"},
                                                .run = RunMode::Task,
                                                .doc = "Stops the recording; its steps become the draft."});
constinit const ipc::CommandEntry kBrowserPageRecordingDiscardCommand =
    ipc::command<&browser_page_recording_discard>({.name = "browser_page_recording_discard",
                                                   .args = {"page"},
                                                   .run = RunMode::Task,
                                                   .doc = "Drops the tab's recording and its draft."});
constinit const ipc::CommandEntry kBrowserPageShareCommand =
    ipc::command<&browser_page_share>({.name = "browser_page_share",
                                       .args = {"page"},
                                       .run = RunMode::Task,
                                       .doc = "Lets the agent read the tab as it stands again."});
// The skill's files are written on the blocking pool.
constinit const ipc::CommandEntry kBrowserPageRecordingSaveSkillCommand =
    ipc::command<&browser_page_recording_save_skill>(
        {.name = "browser_page_recording_save_skill",
         .args = {"page", "bot", "name", "description", "body"},
         .run = RunMode::Blocking,
         .doc = "Saves the reviewed steps of this tab as a skill. The bot is the one the tab belongs to, or the one\n"
            "the person chose for a worktree tab. Refuses to overwrite a skill of that name, and writes nothing\n"
            "outside the bots folder."});

}  // namespace tarn::browser
