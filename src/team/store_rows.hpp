#pragma once
// Row reading shared by the Team's statement files: a statement's rows one by
// one, typed columns, and a SQLite failure as the Team's storage error.

#include <sqlite3.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "persistence/app_database.hpp"
#include "team/team_error.hpp"

namespace tarn::team::store_rows {

using tarn_core::sqlite::Connection;
using tarn_core::sqlite::Statement;

inline std::unexpected<TeamError> fail(tarn_core::sqlite::Error error) {
  return std::unexpected(TeamError::storage(persistence::AppDatabaseError::from_sqlite(std::move(error))));
}

/// Runs `read` on every row of `sql`; the first failing row ends it with its error.
template <typename Read, typename... Args>
std::expected<void, TeamError> each_row(Connection& conn, std::string_view sql, Read read, const Args&... args) {
  auto statement = conn.cached(sql);
  if (!statement) return fail(statement.error());
  if (auto bound = (*statement)->bind_all(args...); !bound) return fail(bound.error());
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    if (auto done = read(**statement); !done) return std::unexpected(done.error());
  }
}

/// Column `index` as T, or the database library's type error for it.
template <typename T>
std::expected<T, TeamError> col(const Statement& row, int index) {
  auto value = row.column<T>(index);
  if (!value) return fail(value.error());
  return std::move(*value);
}

/// Reads column `index` into `out` unless an earlier column failed; the first failure stays in `error`.
template <typename T>
void take(const Statement& row, int index, T& out, std::optional<TeamError>& error) {
  if (error) return;
  auto value = col<T>(row, index);
  if (!value) {
    error = value.error();
    return;
  }
  out = std::move(*value);
}

/// A stored text the reader does not know: a conversion error naming the column.
inline std::unexpected<TeamError> bad_column(int index) {
  return fail({SQLITE_MISMATCH, "conversion error: column " + std::to_string(index) + " holds an unknown text"});
}

}  // namespace tarn::team::store_rows
