// The conversation store's page read and message write, each next to a plain
// SQLite select and insert of the same rows on a bare table. Both sides open
// the file on every call, as the store does; the counters give the time of
// one call on each side and their ratio.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_folder.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/conversation_paging.hpp"
#include "core/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
namespace conv = tarn::bots::bot_conversation;
namespace sqlite = tarn_core::sqlite;
using tarn::bots::Author;
using tarn::bots::ChatMessage;
using Clock = std::chrono::steady_clock;

// Has to be at least kPage, or the size checks in BM_ReadPage abort: with 1000 rows and a page of
// 100, a read takes a tenth of the table.
constexpr int kMessages = 1000;
constexpr std::uint32_t kPage = 100;

// The library may call a benchmark function several times while it settles the iteration count.
// The counter, shared by all names, gives each call a new folder (read1, then read2), so ids that
// start again at m0 never meet rows of an earlier call.
fs::path fresh_folder(std::string_view name) {
  static int count = 0;
  fs::path folder = tarn_bench::bench_folder() / (std::string(name) + std::to_string(++count));
  fs::create_directories(folder);
  return folder;
}

// The id comes from i alone, so each i may be stored once per folder. message(3) is "m3", from the
// bot, with 1700000003 as its number.
ChatMessage message(int i) {
  return ChatMessage{"m" + std::to_string(i), i % 2 ? Author::Bot : Author::User,
                     "A message of ordinary length, about what the person asked and what the bot did. " +
                         std::to_string(i),
                     1'700'000'000u + static_cast<std::uint32_t>(i), {}, {}, {}, false};
}

sqlite::OpenOptions plain_options() {
  sqlite::OpenOptions options;
  options.wal = false;
  options.synchronous = "";
  return options;
}

// Inserts leave n out, so SQLite numbers the rows in insertion order, which the page select sorts
// by. UNIQUE makes each insert keep an index on id as well.
sqlite::Connection plain_table(const fs::path& folder) {
  auto db = sqlite::Connection::open(folder / "plain.sqlite3", plain_options());
  if (!db || !db->execute_batch("CREATE TABLE IF NOT EXISTS messages (n INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,"
                                " body TEXT NOT NULL)")) {
    std::abort();
  }
  return std::move(*db);
}

// Call it after the loop, when iterations() is the full count. Totals of 100 ms and 50 ms over 500
// iterations give 200 us, 100 us and a ratio of 2.
void report(benchmark::State& state, Clock::duration store, Clock::duration plain) {
  const double n = static_cast<double>(state.iterations());
  const double store_us = std::chrono::duration<double, std::micro>(store).count() / n;
  const double plain_us = std::chrono::duration<double, std::micro>(plain).count() / n;
  state.counters["store_us"] = store_us;
  state.counters["plain_us"] = plain_us;
  state.counters["ratio"] = store_us / plain_us;
}

void BM_ReadPage(benchmark::State& state) {
  const fs::path folder = fresh_folder("read");
  std::vector<ChatMessage> messages;
  for (int i = 0; i < kMessages; ++i) messages.push_back(message(i));
  if (!conv::append_messages(folder, messages)) std::abort();
  {
    // Scoped to this block, so the connection is gone before timing starts.
    auto db = plain_table(folder);
    for (const ChatMessage& m : messages) {
      if (!db.execute("INSERT INTO messages (id, body) VALUES (?1, ?2)", m.id, tarn_core::json::to_json(m))) std::abort();
    }
  }
  Clock::duration store{}, plain{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto page = conv::page_before(folder, std::nullopt, kPage);
    if (!page || page->messages.size() != kPage) std::abort();
    benchmark::DoNotOptimize(page);
    const auto t1 = Clock::now();
    auto db = sqlite::Connection::open(folder / "plain.sqlite3", plain_options());
    // The rows stay JSON text here, while the store's side hands back messages.
    auto rows = db->query_column<std::string>("SELECT body FROM messages ORDER BY n DESC LIMIT ?1",
                                              static_cast<std::int64_t>(kPage));
    if (!rows || rows->size() != kPage) std::abort();
    benchmark::DoNotOptimize(rows);
    // Taken before page, db and rows are destroyed, so neither total includes their cleanup.
    const auto t2 = Clock::now();
    store += t1 - t0;
    plain += t2 - t1;
  }
  report(state, store, plain);
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMicrosecond);

void BM_WriteMessage(benchmark::State& state) {
  const fs::path folder = fresh_folder("write");
  // The folder's first write happens untimed and uses up m0, so the loop counts from 1.
  if (!conv::store_message(folder, message(0))) std::abort();
  plain_table(folder);
  Clock::duration store{}, plain{};
  int i = 1;
  for (auto _ : state) {
    const ChatMessage m = message(i++);
    const auto t0 = Clock::now();
    if (!conv::store_message(folder, m)) std::abort();
    const auto t1 = Clock::now();
    auto db = sqlite::Connection::open(folder / "plain.sqlite3", plain_options());
    // Turning the message into JSON is timed as part of the plain side.
    if (!db || !db->execute("INSERT INTO messages (id, body) VALUES (?1, ?2)", m.id, tarn_core::json::to_json(m))) {
      std::abort();
    }
    const auto t2 = Clock::now();
    store += t1 - t0;
    plain += t2 - t1;
  }
  report(state, store, plain);
}
BENCHMARK(BM_WriteMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
