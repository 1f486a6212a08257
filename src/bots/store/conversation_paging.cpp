/*
 * Builds bounded pages of a conversation from database rows ordered by (slot, placement). The
 * public functions clamp the limit and pass in_snapshot two callbacks: one reads the page inside a
 * single transaction, the other answers for a folder without a conversation. A message id is first
 * turned into a position, then rows are read on one or both sides of it, with enough extra rows to
 * tell whether more exist. assemble comes last, taking the window oldest first, setting the
 * cursors and adding the pending requests outside it.
 */
#include "bots/store/conversation_paging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

namespace tarn::bots::bot_conversation {
namespace {

namespace sqlite = tarn_core::sqlite;
using Position = std::pair<std::int64_t, std::int64_t>;

StoreError no_position() { return {StoreError::Kind::Position, {}}; }

// Reads shown bodies through `sql` (?1, ?2 the position, ?3 the limit).
Result<std::vector<ChatMessage>> shown_rows(sqlite::Connection& db, std::string_view sql, Position at,
                                            std::size_t limit) {
  auto bodies = db.query_column<std::string>(sql, at.first, at.second, static_cast<std::int64_t>(limit));
  if (!bodies) return std::unexpected(db_failure(bodies.error()));
  std::vector<ChatMessage> messages;
  messages.reserve(bodies->size());
  for (const std::string& body : *bodies) {
    auto message = parse_body(body);
    if (!message) return std::unexpected(message.error());
    messages.push_back(std::move(*message));
  }
  return messages;
}

// Strictly before `at`, so the row at that position is left out. Descending order makes LIMIT keep
// the rows closest to it; the result is newest first, and callers must reverse it before assemble.
Result<std::vector<ChatMessage>> older_than(sqlite::Connection& db, Position at, std::size_t limit) {
  static const std::string sql = fmt::format(
      "SELECT m.body FROM messages m WHERE (m.slot, m.placement) < (?1, ?2) AND {}"
      " ORDER BY m.slot DESC, m.placement DESC LIMIT ?3",
      kShownRule);
  return shown_rows(db, sql, at, limit);
}

// Mirror of older_than: ascending order keeps the closest rows and already is the order assemble
// expects.
Result<std::vector<ChatMessage>> newer_than(sqlite::Connection& db, Position at, std::size_t limit) {
  static const std::string sql = fmt::format(
      "SELECT m.body FROM messages m WHERE (m.slot, m.placement) > (?1, ?2) AND {}"
      " ORDER BY m.slot, m.placement LIMIT ?3",
      kShownRule);
  return shown_rows(db, sql, at, limit);
}

// The position of a stored id; with `shown`, only when the shown rule passes it.
Result<std::optional<Position>> position_of(sqlite::Connection& db, std::string_view id, bool shown) {
  static const std::string shown_sql =
      fmt::format("SELECT m.slot, m.placement FROM messages m WHERE m.id = ?1 AND {}", kShownRule);
  // Without `shown`, a row the shown rule hides still gives its position, so a cursor goes on
  // working when its message is not displayed.
  auto statement = db.cached(shown ? std::string_view(shown_sql) : "SELECT slot, placement FROM messages WHERE id = ?1");
  if (!statement) return std::unexpected(db_failure(statement.error()));
  if (auto bound = (*statement)->bind(1, id); !bound) return std::unexpected(db_failure(bound.error()));
  auto row = (*statement)->step();
  if (!row) return std::unexpected(db_failure(row.error()));
  // An unknown id is an empty optional, not an error; callers turn it into the position refusal.
  if (!*row) return std::optional<Position>();
  auto slot = (*statement)->column<std::int64_t>(0);
  auto placement = (*statement)->column<std::int64_t>(1);
  if (!slot) return std::unexpected(db_failure(slot.error()));
  if (!placement) return std::unexpected(db_failure(placement.error()));
  return std::optional(Position{*slot, *placement});
}

// `window` must run oldest first, because its front becomes the older cursor and its back the
// newer one. An empty window gets no cursors, whatever the two flags say.
Result<ConversationPage> assemble(sqlite::Connection& db, std::vector<ChatMessage> window, bool older, bool newer) {
  ConversationPage page;
  if (!window.empty()) {
    if (older) page.older_cursor = window.front().id;
    if (newer) page.newer_cursor = window.back().id;
  }
  std::set<std::string, std::less<>> in_window;
  for (const ChatMessage& message : window) in_window.insert(message.id);
  // This scan is not bound by the page limit: it collects the pending requests that pass the shown
  // rule, and those already in the window are dropped below by id.
  static const std::string pending_sql = fmt::format(
      "SELECT m.body FROM messages m WHERE m.pending = 1 AND {} ORDER BY m.slot, m.placement", kShownRule);
  auto bodies = db.query_column<std::string>(pending_sql);
  if (!bodies) return std::unexpected(db_failure(bodies.error()));
  for (const std::string& body : *bodies) {
    auto message = parse_body(body);
    if (!message) return std::unexpected(message.error());
    if (!in_window.contains(message->id)) page.pending_requests.push_back(std::move(*message));
  }
  page.messages = std::move(window);
  return page;
}

// Runs `read` on the conversation inside one deferred transaction; `none`
// answers when the folder has no conversation.
template <typename Read, typename None>
Result<ConversationPage> in_snapshot(const std::filesystem::path& folder, Read read, None none) {
  auto db = open_conversation_db(folder, false);
  if (!db) return std::unexpected(db.error());
  if (!*db) return none();
  // The position lookup, window reads and pending scan must see one state of the database. Without
  // the shared transaction, a write between them could make the window and its cursors disagree.
  auto txn = (*db)->transaction(sqlite::Begin::Deferred);
  if (!txn) return std::unexpected(db_failure(txn.error()));
  auto page = read(**db);
  if (!page) return page;
  if (auto done = txn->commit(); !done) return std::unexpected(db_failure(done.error()));
  return page;
}

}  // namespace

// The lower bound of 1 matters beyond the page size: page_around computes n - 1 and k - 1 on
// unsigned values, which would wrap at 0.
std::size_t clamp_page_limit(std::uint32_t limit) { return std::clamp<std::size_t>(limit, 1, 100); }

Result<ConversationPage> page_before(const std::filesystem::path& folder, std::optional<std::string_view> cursor,
                                     std::uint32_t limit) {
  const std::size_t n = clamp_page_limit(limit);
  return in_snapshot(
      folder,
      [&](sqlite::Connection& db) -> Result<ConversationPage> {
        // Without a cursor, the largest possible pair stands in for the position, so the strict
        // comparison lets the newest rows through.
        Position at{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
        if (cursor) {
          auto found = position_of(db, *cursor, false);
          if (!found) return std::unexpected(found.error());
          if (!*found) return std::unexpected(no_position());
          at = **found;
        }
        // One row more than the page shows whether older messages remain: for a limit of 20 it
        // asks for 21, and getting 21 sets `older`.
        auto rows = older_than(db, at, n + 1);
        if (!rows) return std::unexpected(rows.error());
        const bool older = rows->size() > n;
        // Cut before reversing: rows are newest first here, so the extra one at the end is the
        // oldest. Reversed first, the cut would lose the newest message instead.
        rows->resize(std::min(rows->size(), n));
        std::ranges::reverse(*rows);
        // With a cursor, something newer exists without asking, since the cursor's own row lies
        // after the window.
        return assemble(db, std::move(*rows), older, cursor.has_value());
      },
      [&]() -> Result<ConversationPage> {
        // A folder without a conversation has an empty newest page, but no cursor can point into
        // it.
        if (cursor) return std::unexpected(no_position());
        return ConversationPage{};
      });
}

Result<ConversationPage> page_after(const std::filesystem::path& folder, std::string_view cursor, std::uint32_t limit) {
  const std::size_t n = clamp_page_limit(limit);
  return in_snapshot(
      folder,
      [&](sqlite::Connection& db) -> Result<ConversationPage> {
        auto found = position_of(db, cursor, false);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(no_position());
        auto rows = newer_than(db, **found, n + 1);
        if (!rows) return std::unexpected(rows.error());
        const bool newer = rows->size() > n;
        rows->resize(std::min(rows->size(), n));
        // `older` is true without a query because the cursor's own row precedes the window.
        return assemble(db, std::move(*rows), true, newer);
      },
      []() -> Result<ConversationPage> { return std::unexpected(no_position()); });
}

Result<ConversationPage> page_around(const std::filesystem::path& folder, std::string_view message_id,
                                     std::uint32_t limit) {
  const std::size_t n = clamp_page_limit(limit);
  return in_snapshot(
      folder,
      [&](sqlite::Connection& db) -> Result<ConversationPage> {
        // The target is itself part of the page, so unlike a cursor it must pass the shown rule.
        auto found = position_of(db, message_id, true);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(no_position());
        auto middle = db.query_one<std::string>("SELECT body FROM messages WHERE id = ?1", message_id);
        if (!middle) return std::unexpected(db_failure(middle.error()));
        if (!*middle) return std::unexpected(no_position());
        auto message = parse_body(**middle);
        if (!message) return std::unexpected(message.error());

        auto older = older_than(db, **found, n);  // newest first
        if (!older) return std::unexpected(older.error());
        const std::size_t o = older->size();
        // k is the room for the target and newer messages; older ones reserve at most half the
        // page. For n = 20 with 20 older rows, k = 10: 9 newer, the target and 10 older. With only
        // 3 older rows, k = 17 and the newer side takes 16. Since n / 2 is below n, k is at least
        // 1.
        const std::size_t k = n - std::min(n / 2, o);
        auto newer = newer_than(db, **found, k);
        if (!newer) return std::unexpected(newer.error());
        const std::size_t a = newer->size();
        const std::size_t kept_newer = std::min(a, k - 1);
        // Room the newer side cannot fill goes back to the older side: at the last message of 60
        // with n = 20, kept_newer is 0 and kept_older 19.
        const std::size_t kept_older = std::min(o, n - 1 - kept_newer);

        // The first kept_older rows are the closest to the target, as the list is newest first.
        std::vector<ChatMessage> window(std::make_move_iterator(older->begin()),
                                        std::make_move_iterator(older->begin() + static_cast<std::ptrdiff_t>(kept_older)));
        std::ranges::reverse(window);
        window.push_back(std::move(*message));
        window.insert(window.end(), std::make_move_iterator(newer->begin()),
                      std::make_move_iterator(newer->begin() + static_cast<std::ptrdiff_t>(kept_newer)));
        // Up to n older and k newer rows were read, but at most n - 1 and k - 1 are kept, so a row
        // left over on a side proves that more messages lie there.
        return assemble(db, std::move(window), kept_older < o, k - 1 < a);
      },
      []() -> Result<ConversationPage> { return std::unexpected(no_position()); });
}

}  // namespace tarn::bots::bot_conversation
