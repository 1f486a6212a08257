#pragma once
// Following an agent conversation's title: one way to store a new title in
// the session's row and report it, and the watch of a Claude Code
// transcript that feeds it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agents/agent_record_sink.hpp"
#include "agents/claude_transcript.hpp"
#include "agents/folder_watch.hpp"
#include "persistence/app_database.hpp"

namespace tarn::agents {

/// One followed session: whose title, and where it is stored and reported.
struct AgentTitleContext {
  std::string terminal_id;
  std::string resume_id;
  std::shared_ptr<persistence::AppDatabase> db;
  std::shared_ptr<AgentRecordSink> sink;
};

/// Sets the live row's `agent_title` when the row has this resume id and
/// another title: true when a row changed, else false or the database error.
std::expected<bool, persistence::AppDatabaseError> store_agent_title(persistence::AppDatabase& db,
                                                                     const std::string& terminal_id,
                                                                     const std::string& resume_id,
                                                                     const std::string& title);

/// Stores `title` and, when a row changed, reports it to the context's sink;
/// a database error is dropped.
void title_sink(const AgentTitleContext& context, const std::string& title);

/// The state of one Claude Code watch, behind its mutex.
struct TitleWatcher {
  std::mutex mutex;
  std::optional<std::string> last_title;
  ClaudeTranscriptTitle reader;
  AgentTitleContext context;
};

/// Reads the transcript's title and hands a new one to the sink; the caller holds the mutex.
void refresh_title(TitleWatcher& watcher, const std::filesystem::path& transcript);

/// Refreshes on a create or modify event of a path named `file_name`; logs a watch error.
void on_title_file_event(TitleWatcher& watcher, const std::string& file_name, const FolderWatchResult& result);

}  // namespace tarn::agents
