#include "bots/connectors/review_records.hpp"

#include <string>
#include <utility>

#include "core/sqlite.hpp"

namespace tarn::bots::review_records {
namespace {

namespace sqlite = tarn_core::sqlite;

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS publications ("
    "owner TEXT NOT NULL, repo TEXT NOT NULL, pr TEXT NOT NULL, head TEXT NOT NULL, "
    "run TEXT NOT NULL, at INTEGER NOT NULL, PRIMARY KEY(owner,repo,pr,head))";

// A fresh connection each time: attempts are rare, and two approvals racing
// on one head meet in the primary key, not in a shared handle. A rollback
// journal, as turning a new file to WAL is not waited for by a racing opener.
std::expected<sqlite::Connection, std::string> open_records(const std::filesystem::path& bots_root) {
  auto db = sqlite::Connection::open(bots_root / kFileName, {.wal = false, .no_follow = true});
  if (!db) return std::unexpected(std::string(kRecordFailed));
  if (auto made = db->execute_batch(kSchema); !made) return std::unexpected(std::string(kRecordFailed));
  return std::move(*db);
}

}  // namespace

std::expected<bool, std::string> record_publication(const std::filesystem::path& bots_root,
                                                    const PublicationKey& key, std::string_view run,
                                                    tarn_core::UnixSecs at) {
  auto db = open_records(bots_root);
  if (!db) return std::unexpected(std::move(db.error()));
  auto inserted = db->execute("INSERT OR IGNORE INTO publications(owner,repo,pr,head,run,at) VALUES (?1,?2,?3,?4,?5,?6)",
                              key.owner, std::to_string(key.repository), std::to_string(key.number), key.head, run, at);
  if (!inserted) return std::unexpected(std::string(kRecordFailed));
  return db->changes() == 1;
}

std::expected<void, std::string> delete_publication(const std::filesystem::path& bots_root,
                                                    const PublicationKey& key, std::string_view run) {
  auto db = open_records(bots_root);
  if (!db) return std::unexpected(std::move(db.error()));
  auto removed = db->execute("DELETE FROM publications WHERE owner=?1 AND repo=?2 AND pr=?3 AND head=?4 AND run=?5",
                             key.owner, std::to_string(key.repository), std::to_string(key.number), key.head, run);
  if (!removed) return std::unexpected(std::string(kRecordFailed));
  return {};
}

}  // namespace tarn::bots::review_records
