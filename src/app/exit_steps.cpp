#include "app/exit_steps.hpp"

#include <chrono>

#include "bots/chat/bot_chat.hpp"
#include "bots/trigger_runtime/trigger_runtime.hpp"
#include "browser/browser_setup.hpp"
#include "core/log.hpp"
#include "orchestration/one_task_host.hpp"
#include "orchestration/service.hpp"
#include "remote/remote_state.hpp"
#include "terminal/terminal_setup.hpp"

namespace tarn {

namespace {

// How long the exit waits for the bots' turns to end: their engines are ended
// at once, and what is left is writing each turn's state.
constexpr std::chrono::seconds kTurnsEndLimit{3};

}  // namespace

void app_exit_steps(AppHandle& app) {
  // 0. End the bots' running turns, kept interrupted as a crash leaves them:
  //    a turn would otherwise hold the end up for as long as its engine runs.
  if (auto chat = app.state.try_get<bots::BotChat>()) chat->end_turns(kTurnsEndLimit);
  //    The trigger runner claims no job after, and it and its cut-off turn end.
  if (auto triggers = app.state.try_get<bots::bot_trigger_runtime::TriggerRuntime>()) {
    bots::bot_trigger_runtime::end_trigger_runtime(*triggers, kTurnsEndLimit);
  }
  // 1. Finish the one-task bot workers (needs BotsRoot). A Team's checks end first:
  //    they would read the terminals the quit lets go of as ended.
  if (auto orchestration = app.state.try_get<orchestration::OrchestrationService>()) orchestration->stop_checks();
  //    A one-task worker's grant ends with this run: its terminal is closed, not kept.
  if (auto one_task = orchestration::host::load_one_task_workers(app)) {
    orchestration::host::finish_host_workers(app, *one_task, true);
  }
  // 2. Shut the remote links down, so each host's ssh ends.
  if (auto remote_state = app.state.try_get<remote::RemoteState>()) remote::shutdown_remote(*remote_state);
  // 3. Shut the terminal sessions down, honouring the keep choice.
  terminal::shutdown_terminal_sessions(app);
  // 4. Stop the browser engine.
  browser::close_browser_at_exit(app);
  tarn_core::log::info("tarn_ide_lib", "exit steps finished");
}

void app_quit_signalled(AppHandle& app) { terminal::keep_sessions_at_signal(app); }

}  // namespace tarn
