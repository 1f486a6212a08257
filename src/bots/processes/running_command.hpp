/*
 * Plain record of one command, with the mapping that gives its fields their JSON keys. A field
 * added to the struct reaches the JSON only once it is listed in the mapping's tuple too.
 */
#pragma once
// One command a bot left running, as the UI and the bot see it.

#include <string>

#include "core/json_record.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {

struct RunningCommand {
  std::string session;
  std::string command;
  bool running = false;
  tarn_core::UnixSecs started_at = 0;
  std::string output;
  // Compares the output as well, so two views of one session differ once it has printed more.
  friend bool operator==(const RunningCommand&, const RunningCommand&) = default;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::RunningCommand> {
  using R = tarn::bots::RunningCommand;
  static constexpr std::string_view name = "RunningCommand";
  static constexpr std::string_view doc = " A command a bot started, as the Agents tab shows it.";
  static constexpr auto fields = std::tuple{
      field("session", &R::session),
      field("command", &R::command),
      field("running", &R::running),
      field("startedAt", &R::started_at).doc(" Unix seconds."),
      field("output", &R::output).doc(" The last lines it printed."),
  };
};
