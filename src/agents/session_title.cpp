#include "agents/session_title.hpp"

#include "core/log.hpp"

namespace tarn::agents {

std::expected<bool, persistence::AppDatabaseError> store_agent_title(persistence::AppDatabase& db,
                                                                     const std::string& terminal_id,
                                                                     const std::string& resume_id,
                                                                     const std::string& title) {
  auto connection = db.lock();
  // IS NOT also counts a missing title as different.
  auto done = connection->execute(
      "UPDATE terminal_sessions SET agent_title = ? WHERE id = ? AND resume_id = ? AND ended_at IS NULL "
      "AND agent_title IS NOT ?",
      title, terminal_id, resume_id, title);
  if (!done) return std::unexpected(persistence::AppDatabaseError::from_sqlite(done.error()));
  return connection->changes() > 0;
}

void title_sink(const AgentTitleContext& context, const std::string& title) {
  if (!context.db) return;
  auto changed = store_agent_title(*context.db, context.terminal_id, context.resume_id, title);
  if (changed && *changed && context.sink) context.sink->on_title(context.terminal_id, title);
}

void refresh_title(TitleWatcher& watcher, const std::filesystem::path& transcript) {
  auto title = watcher.reader.read(transcript);
  if (!title || title == watcher.last_title) return;
  watcher.last_title = title;
  title_sink(watcher.context, *title);
}

void on_title_file_event(TitleWatcher& watcher, const std::string& file_name, const FolderWatchResult& result) {
  if (!result) {
    tarn_core::log::error("tarn_ide_lib::agents::session_title", "could not watch an agent title: {}", result.error());
    return;
  }
  if (result->kind != FolderEvent::Kind::Create && result->kind != FolderEvent::Kind::Modify) return;
  std::lock_guard lock(watcher.mutex);
  for (const auto& path : result->paths) {
    if (path.filename() == file_name) refresh_title(watcher, path);
  }
}

}  // namespace tarn::agents
