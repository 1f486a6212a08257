#pragma once
// One claimed job of the headless host, run as a report-only Claude Code turn
// in the bot's automatic conversation for that job.

#include <string>

#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_enrollment.hpp"
#include "bots/headless/host_error.hpp"

namespace tarn::bots::trigger_headless {

/// What one host job asks to run.
struct HostJobRun {
  std::string bot;
  std::string text;   // the trigger turn text
  HostId instance{};
  std::string owner;  // the bot folder's owner marker
  HostId job{};
};

/// Whether the bot finished its turn with a report, or was cut off part-way
/// (its Claude Code ended by a signal); nothing in the host stops a turn.
enum class HostTurnResult { Report, NoReport, Interrupted };

/// "auto-" and the job's automatic thread id.
std::string host_thread_id(const HostId& instance, const HostId& owner, const HostId& job);

/// Checks the run against the enrollment and the bot again, opens (or reuses)
/// the job's conversation "auto-<id>" titled "Automation", and runs the turn
/// in it, one job at a time.
HostResult<HostTurnResult> run_host_job(BotHost& host, const HostJobRun& run);

}  // namespace tarn::bots::trigger_headless
