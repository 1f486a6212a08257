/*
 * Turns a bot's stored connections into trigger sources in one pass under the store's file lock.
 * The lock ends with the call, so callers hold copies that later changes don't reach.
 */
#include "bots/connections/trigger_sources.hpp"

#include <mutex>
#include <utility>

namespace tarn::bots::bot_connections {
namespace {

TriggerSource source_of(const ConnectionView& view) {
  std::string label = view.repo;
  if (label.empty()) label = view.localUrl ? "Direct webhook" : "Signed webhook";
  // An enabled connection that has not been tested is still listed, but as inactive.
  return TriggerSource{
      .id = view.id, .label = std::move(label), .kind = view.kind, .active = view.enabled && view.tested};
}

}  // namespace

Result<std::vector<TriggerSource>> lock_connections(const ConnectionStore& store, std::string_view bot,
                                                    std::optional<std::string_view> owner) {
  std::vector<TriggerSource> sources;
  if (!owner) return sources;
  std::lock_guard hold(store.file_lock());
  auto all = read_connections_file(store);
  if (!all) return std::unexpected(std::move(all.error()));
  for (const Connection& record : *all) {
    // Comparing the incarnation as well as the bot leaves out records made under a different owner
    // key for the same bot id.
    if (record.bot != bot || record.incarnation != *owner || record.view.kind == ConnectionKind::Github) continue;
    sources.push_back(source_of(resolve_connection(store, *all, record).view));
  }
  return sources;
}

}  // namespace tarn::bots::bot_connections
