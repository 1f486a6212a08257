/*
 * Reads the latest direct_receipts rows of one source and turns them into delivery records. Each
 * call opens the trigger database anew and answers with the whole list or a failure: an error
 * halfway discards the rows already read.
 */
#include "bots/webhooks/recent_receipts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/sqlite.hpp"

namespace tarn::bots::bot_triggers {

TriggerResult<std::vector<bot_connections::ConnectionDelivery>> recent_receipts(const TriggerState& state,
                                                                                 std::string_view source_id) {
  const auto unavailable = [] { return std::unexpected(TriggerFailure{std::string(kDatabaseUnavailable)}); };
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  auto statement = db->prepare("SELECT id,at,run_id FROM direct_receipts WHERE source=?1 ORDER BY id DESC LIMIT 50");
  if (!statement || !statement->bind_all(source_id)) return unavailable();
  std::vector<bot_connections::ConnectionDelivery> receipts;
  for (;;) {
    auto more = statement->step();
    if (!more) return unavailable();
    // The end of the rows is the one successful way out, so a source without receipts gives an
    // empty list.
    if (!*more) return receipts;
    auto id = statement->column<std::int64_t>(0);
    auto at = statement->column<std::int64_t>(1);
    auto run = statement->column<std::optional<std::int64_t>>(2);
    // `run` has two layers: the outer one fails when the column cannot be read, the inner one is
    // empty for a NULL run_id, which leaves runId unset.
    if (!id || !at || !run) return unavailable();
    bot_connections::ConnectionDelivery receipt;
    receipt.id = static_cast<std::uint32_t>(*id);
    receipt.at = static_cast<std::uint32_t>(*at);
    receipt.kind = bot_connections::DeliveryKind::Received;
    if (*run) receipt.runId = std::to_string(**run);
    receipts.push_back(std::move(receipt));
  }
}

}  // namespace tarn::bots::bot_triggers
