/*
 * Exposes the performance capture to the UI as ipc commands. Thin functions take their state
 * through `ipc::State` handles, call the capture and report functions, and return either a plain
 * value or a text error. A generation number sent by the caller is passed on unchanged, so the
 * capture functions decide whether the request still fits the current recording. The entries at
 * the end bind these functions to their wire names and argument names; the two that go through the
 * save dialog and the clipboard run as blocking jobs, the others in place.
 */
#include "performance/performance_commands.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.hpp"
#include "config/config_store.hpp"
#include "ipc/command.hpp"
#include "performance/capture.hpp"
#include "performance/report.hpp"
#include "program/desktop_clipboard.hpp"
#include "program/save_dialog.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::performance {
namespace {

using Capture = ipc::State<PerformanceCapture>;
using Settings = ipc::State<config::ConfigStore>;

// Replaces the typed error with its message, since the command results carry errors as text; a
// success value is moved through unchanged.
template <typename T>
std::expected<T, std::string> with_text(std::expected<T, PerformanceError> outcome) {
  if (!outcome) return std::unexpected(std::string(error_message(outcome.error())));
  return std::move(*outcome);
}

// The recording asks the terminal manager held in the registry, if there is one.
DaemonQuery daemon_query(AppHandle& app) {
  auto terminals = app.state.try_get<terminal::TerminalManager>();
  // An empty query is also what `performance_set_active` passes when it stops a recording.
  if (!terminals) return {};
  // The lambda keeps its own copy of the handle and nothing of `app`, which is a by-value
  // parameter of the calling command and gone by the time a recording runs the query.
  return [terminals]() -> std::optional<DaemonReading> {
    auto usage = terminals->daemon_usage();
    if (!usage) return std::nullopt;
    DaemonReading reading;
    // Linux reuses pids, so the start time goes with the pid to tell one daemon process from a
    // later one. Without a process the identity stays unset, but the session totals are still
    // given.
    if (usage->process) reading.identity = std::pair{usage->process->pid, usage->process->start_ticks};
    // Filled by position: session count, memory in KiB, then CPU time in milliseconds.
    reading.sessions = {usage->session_count, usage->memory_kib, usage->cpu_millis};
    return reading;
  };
}

PerformanceStatus performance_status(Capture capture) { return status(*capture); }

std::expected<PerformanceStatus, std::string> performance_set_active(AppHandle app, Capture capture,
                                                                     Settings settings, bool active) {
  return with_text(set_active(*capture, *settings, active ? daemon_query(app) : DaemonQuery{}, active));
}

std::expected<PerformanceStatus, std::string> performance_discard(Capture capture, std::uint32_t generation) {
  return with_text(discard_generation(*capture, generation));
}

// Passes the arrival time twice: the `Clock` value is what trimming compares against, the Unix
// milliseconds are what the report writes.
void performance_ui_delay(Capture capture, std::uint32_t generation, std::uint32_t delay_ms) {
  ui_delay_at(*capture, generation, delay_ms, Clock::now(), unix_ms_now());
}

void performance_ui_observations(Capture capture, std::uint32_t generation,
                                 std::vector<UiObservationInput> observations) {
  ui_observations_at(*capture, generation, observations, Clock::now(), unix_ms_now());
}

// The dialog holds one job of the blocking pool until the person answers.
std::expected<bool, std::string> performance_export(ipc::CallingWindow window, Capture capture,
                                                    ipc::State<save_dialog::SaveFileChooser> chooser) {
  // False means the dialog was cancelled and is a success on the wire; a failed save takes the
  // error path.
  return with_text(export_report(*capture, *chooser, window.label));
}

std::optional<LiveCredentials> performance_live_connection(Capture capture, Settings settings) {
  return live_connection(*capture, *settings);
}

std::expected<bool, std::string> performance_copy_live_connection(
    Capture capture, Settings settings, ipc::State<desktop_clipboard::DesktopClipboard> clipboard,
    std::uint32_t generation) {
  // The credentials are looked up when the clipboard runs the closure, not when the command is
  // called, so a recording that has ended or been replaced by then yields nullopt and nothing is
  // copied. The closure holds the shared handles rather than the `State` parameters.
  return clipboard->copy_on_main([capture = capture.shared(), settings = settings.shared(),
                                  generation]() -> std::optional<std::string> {
    auto credentials = live_connection_of(*capture, *settings, generation);
    if (!credentials) return std::nullopt;
    return live_connection_command(credentials->url, credentials->token);
  });
}

}  // namespace

std::string live_connection_command(std::string_view url, std::string_view token) {
  // The shell's printf emits one curl config line, and `--config -` makes curl read it from the
  // pipe. `--disable` has to stay the first option, or curl loads the user's curlrc. `--noproxy`
  // keeps the loopback request off a configured proxy, and `--no-buffer` prints the stream's data
  // as it arrives.
  return "printf '%s\\n' 'header = \"Authorization: Bearer " + std::string(token) +
         "\"' | curl --disable --config - --noproxy 127.0.0.1 --no-buffer --fail --silent --show-error \"" +
         std::string(url) + "\"";
}

// `bare_answer` is set on the entries whose function returns a plain value or nothing; those
// returning `std::expected` leave it off.
constinit const ipc::CommandEntry kPerformanceStatusCommand = ipc::command<&performance_status>(
    {.name = "performance_status", .run = ipc::RunMode::InPlace, .bare_answer = true});

constinit const ipc::CommandEntry kPerformanceSetActiveCommand = ipc::command<&performance_set_active>(
    {.name = "performance_set_active", .args = {"active"}, .run = ipc::RunMode::InPlace});

constinit const ipc::CommandEntry kPerformanceDiscardCommand = ipc::command<&performance_discard>(
    {.name = "performance_discard", .args = {"generation"}, .run = ipc::RunMode::InPlace});

// The argument is listed as `delay_ms`, while callers send it as `delayMs`.
constinit const ipc::CommandEntry kPerformanceUiDelayCommand = ipc::command<&performance_ui_delay>(
    {.name = "performance_ui_delay", .args = {"generation", "delay_ms"}, .run = ipc::RunMode::InPlace,
     .bare_answer = true});

constinit const ipc::CommandEntry kPerformanceUiObservationsCommand = ipc::command<&performance_ui_observations>(
    {.name = "performance_ui_observations", .args = {"generation", "observations"}, .run = ipc::RunMode::InPlace,
     .bare_answer = true});

constinit const ipc::CommandEntry kPerformanceExportCommand = ipc::command<&performance_export>(
    {.name = "performance_export", .run = ipc::RunMode::Blocking,
     .failed_job_text = "The performance report export stopped unexpectedly"});

constinit const ipc::CommandEntry kPerformanceLiveConnectionCommand = ipc::command<&performance_live_connection>(
    {.name = "performance_live_connection", .run = ipc::RunMode::InPlace, .bare_answer = true});

constinit const ipc::CommandEntry kPerformanceCopyLiveConnectionCommand =
    ipc::command<&performance_copy_live_connection>(
        {.name = "performance_copy_live_connection",
         .args = {"generation"},
         .run = ipc::RunMode::Blocking,
         .doc = "Copy only the active recording's connection, without WebKit's clipboard\n"
            "activation or ever taking arbitrary text from the renderer.",
         .failed_job_text = "The clipboard request did not finish"});

}  // namespace tarn::performance
