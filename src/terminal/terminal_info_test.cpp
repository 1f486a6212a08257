/*
 * Pins the exact JSON text of the terminal records and events, key order and nulls included, by
 * comparing whole strings, so a renamed, moved or dropped member fails here.
 */
#include "terminal/terminal_info.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/json_record.hpp"
#include "terminal/terminal_events.hpp"

namespace tarn::terminal {
namespace {

namespace json = tarn_core::json;

TEST(TerminalRecords, APlainShellWritesNullForWhatOnlyAnAgentOrAnEndHas) {
  // The braces fill `TerminalInfo` by position, so a member added or moved in the struct shifts
  // these values. Empty optionals must be written as null, not left out.
  TerminalInfo shell{"t1", "/home/me/repo", std::nullopt, "/bin/bash", true, false, std::nullopt, {1700000000},
                     std::nullopt, std::nullopt, true, std::nullopt};
  EXPECT_EQ(json::to_json(shell),
            R"({"id":"t1","worktreePath":"/home/me/repo","command":null,"shell":"/bin/bash","running":true,)"
            R"("hibernated":false,"exitCode":null,"startedAt":1700000000,"harness":null,"agentStatus":null,)"
            R"("restorable":true,"title":null})");

  // Exit code -1 and start time 0 are values of their own and must not turn into null. The event
  // nests the whole record under `session`.
  TerminalInfo agent{"t2", "/r", "claude", "/bin/zsh", false, true, -1, {0}, HarnessId::Claude,
                     AgentStatus::NeedsYou, false, "Fix the parser"};
  EXPECT_EQ(json::to_json(TerminalCreated{agent}),
            R"({"session":{"id":"t2","worktreePath":"/r","command":"claude","shell":"/bin/zsh","running":false,)"
            R"("hibernated":true,"exitCode":-1,"startedAt":0,"harness":"claude","agentStatus":"needsYou",)"
            R"("restorable":false,"title":"Fix the parser"}})");
}

TEST(TerminalRecords, EventsWriteEveryMemberInOrder) {
  EXPECT_EQ(json::to_json(TerminalExit{"t1", -1, false}), R"({"id":"t1","exitCode":-1,"reconnectable":false})");
  EXPECT_EQ(json::to_json(TerminalExit{"t1", std::nullopt, true}),
            R"({"id":"t1","exitCode":null,"reconnectable":true})");
  EXPECT_EQ(json::to_json(TerminalClosed{"t1"}), R"({"id":"t1"})");
  // The quotes inside the title must come out with backslashes, or the JSON string would end
  // early.
  EXPECT_EQ(json::to_json(TerminalTitleChanged{"t1", "Ship \"it\""}), R"({"id":"t1","title":"Ship \"it\""})");
  EXPECT_EQ(json::to_json(AgentStatusChanged{"t1", HarnessId::Omp, AgentStatus::Unknown}),
            R"({"id":"t1","harness":"omp","status":"unknown"})");
}

}  // namespace
}  // namespace tarn::terminal
