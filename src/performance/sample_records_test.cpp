/*
 * Compares the exact JSON text of two performance records, so a key that is renamed, moved or
 * dropped fails here.
 */
#include "performance/sample_records.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/json_record.hpp"

namespace tarn::performance {
namespace {

namespace json = tarn_core::json;

TEST(SampleRecords, TheUiSummaryWritesEveryFigureAndNullForOneNotSeen) {
  EXPECT_EQ(json::to_json(UiSummary{}),
            R"({"max_heartbeat_delay_ms":null,"max_frame_gap_ms":null,"max_input_to_frame_ms":null,)"
            R"("team_node_expanded":false,"team_panned":false,"bot_stream_seen":false})");
  // 4294967295 is the largest unsigned 32-bit value and must be written in full; the figure left
  // as nullopt still gets its key.
  EXPECT_EQ(json::to_json(UiSummary{std::nullopt, 4294967295u, 16, true, false, true}),
            R"({"max_heartbeat_delay_ms":null,"max_frame_gap_ms":4294967295,"max_input_to_frame_ms":16,)"
            R"("team_node_expanded":true,"team_panned":false,"bot_stream_seen":true})");
}

TEST(SampleRecords, DaemonSessionsAreCompactLiveAndPrettyInTheReport) {
  // The second figure is 2^64 - 1, which neither a signed 64-bit integer nor a double holds
  // exactly.
  const DaemonSessions sessions{2, 18446744073709551615u, 0};
  EXPECT_EQ(json::to_json(sessions),
            R"({"running_sessions":2,"rss_kib":18446744073709551615,"live_process_cpu_time_ms":0})");
  EXPECT_EQ(json::to_json_pretty(sessions),
            "{\n  \"running_sessions\": 2,\n  \"rss_kib\": 18446744073709551615,\n"
            "  \"live_process_cpu_time_ms\": 0\n}");
}

}  // namespace
}  // namespace tarn::performance
