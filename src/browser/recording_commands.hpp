#pragma once
// The recording panel's commands: recording the person's steps on a tab they
// hold, the draft the steps become, sharing the tab with the agent again, and
// saving the reviewed steps as a skill of a bot.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "browser/bot_skill_store.hpp"
#include "browser/browser_service.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::browser {

enum class RecordingStatus { Idle, Recording, Draft };

struct RecordingState {
  RecordingStatus status = RecordingStatus::Idle;
  std::optional<std::string> markdown;
  bool agent_reads_page = true;
  std::optional<std::string> bot;
  friend bool operator==(const RecordingState&, const RecordingState&) = default;
};

/// What the panel shows of a tab: NotRunning for a page that is not there.
std::expected<RecordingState, BrowserError> recording_state(const BrowserService& service, PageNumber page);

/// Writes the reviewed `body` as a skill of the chosen bot, or of the tab's
/// own bot; the tab must hold a stopped recording. The bot's skills.
std::expected<std::vector<BotSkill>, error::IpcError> save_recorded_skill(
    BrowserService& service, const BotSkillStore* store, PageNumber page, const std::optional<std::string>& bot,
    const std::string& name, const std::string& description, const std::string& body);

using RecordingService = ipc::State<BrowserService>;

std::expected<void, BrowserError> browser_page_recording_start(PageNumber page, RecordingService service);
std::expected<void, BrowserError> browser_page_recording_stop(PageNumber page, RecordingService service);
std::expected<void, BrowserError> browser_page_recording_discard(PageNumber page, RecordingService service);
std::expected<RecordingState, BrowserError> browser_page_recording_state(PageNumber page, RecordingService service);
std::expected<void, BrowserError> browser_page_share(PageNumber page, RecordingService service);
/// The bot store is the one the bots registered as BotSkillStore; without it no bot exists.
std::expected<std::vector<BotSkill>, error::IpcError> browser_page_recording_save_skill(
    PageNumber page, std::optional<std::string> bot, std::string name, std::string description, std::string body,
    AppHandle app, RecordingService service);

extern const ipc::CommandEntry kBrowserPageRecordingStateCommand;
extern const ipc::CommandEntry kBrowserPageRecordingStartCommand;
extern const ipc::CommandEntry kBrowserPageRecordingStopCommand;
extern const ipc::CommandEntry kBrowserPageRecordingDiscardCommand;
extern const ipc::CommandEntry kBrowserPageShareCommand;
extern const ipc::CommandEntry kBrowserPageRecordingSaveSkillCommand;

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::RecordingStatus> {
  using E = tarn::browser::RecordingStatus;
  static constexpr std::string_view name = "RecordingStatus";
  static constexpr std::string_view doc = "Where a person's recording of a tab stands.";
  static constexpr auto names = enum_names<E>({
      {E::Idle, "idle"},
      {E::Recording, "recording"},
      {E::Draft, "draft"},
  });
};
template <>
struct tarn_core::json::Mapping<tarn::browser::RecordingState> {
  using T = tarn::browser::RecordingState;
  static constexpr std::string_view name = "RecordingState";
  static constexpr std::string_view doc = "What the recording panel shows about a tab.";
  static constexpr auto fields = std::tuple{
      field("status", &T::status),
      field("markdown", &T::markdown)
          .doc("The steps of the last recording stopped, as Markdown for the person to review and edit."),
      field("agentReadsPage", &T::agent_reads_page)
          .doc("Whether the agent may read this tab now. It is false once the person typed, navigated or took\n"
               "the tab, until the agent navigates to a page of its own or the person shares the page."),
      field("bot", &T::bot)
          .doc("The bot the tab belongs to, whose skills a draft from this tab goes to. None for a worktree tab."),
  };
};
