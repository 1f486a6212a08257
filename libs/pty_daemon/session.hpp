#pragma once
// A program on a pseudo-terminal owned by the daemon: numbered output chunks,
// scrollback for snapshots whose newest chunks double as the replay ring for
// reattaching, and the clients that receive live output.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pty_daemon/client_handle.hpp"
#include "pty_daemon/output_spool.hpp"
#include "pty_daemon/protocol.hpp"
#include "pty_daemon/pty_input.hpp"
#include "pty_daemon/scrollback_buffer.hpp"
#include "pty_daemon/server_state.hpp"
#include "pty_daemon/utf8_stream_decoder.hpp"

namespace pty_daemon {

inline constexpr size_t kReadBlock = 16'384;          // output read and flush threshold
inline constexpr size_t kSessionIdLimit = 256;        // every output line carries the id
inline constexpr size_t kRecentChunks = 512;          // replay ring bound in chunks
inline constexpr size_t kSpoolReplayBytes = 262'144;  // read from a spool per session lock hold
// Output coming less than this after the last chunk waits for the rest of the
// burst; output after a quiet spell goes out at once.
inline constexpr std::chrono::milliseconds kFlushDelay{4};
// How long a write that does not fit waits for the program to read before it
// is answered kInputBusy: long enough to pace a writer that sends it again at
// once, short enough not to hold up the connection's next requests.
inline constexpr std::chrono::milliseconds kWriteWait{250};
// How many writers of numbered input a session remembers.
inline constexpr std::size_t kKeptWriters = 8;

struct ExitState {
  bool exited = false;
  std::optional<int32_t> code;
};

struct SessionOutput {
  // One chunk per flush: the newest kRecentChunks of them, numbered back from
  // last_seq, are what attachAfter replays (both are bounded by the same bytes).
  ScrollbackBuffer scrollback;
  // Every chunk no reader has acknowledged, when the session was created with one.
  std::unique_ptr<OutputSpool> spool;
  std::string pending;
  std::chrono::steady_clock::time_point last_flush{};
  bool input_since_flush = false;  // the next output is likely an echo: no batching
  uint32_t last_seq = 0;
  bool output_ended = false;
  bool resume_with_fg = false;
  std::vector<pid_t> stopped_groups;  // non-empty: hibernated
  std::vector<std::shared_ptr<ClientHandle>> subscribers;
  bool program_ended = false;  // its process was reaped: the rest of its output is read at once
  ExitState exit;
};

struct Session {
  Session(std::string id, std::optional<uint32_t> pid, int master, std::shared_ptr<Wakeup> ended = nullptr)
      : id(std::move(id)), pid(pid), master(master), input(master), ended(std::move(ended)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string id;
  const std::optional<uint32_t> pid;
  const int master;  // the controlling side; read by the output reader

  std::mutex lock;                  // guards output
  std::condition_variable signal;   // output ended
  SessionOutput output;
  PtyInput input;                   // writes to the terminal, never blocking for long
  std::mutex input_lock;            // numbered writes, taken before `lock`
  std::map<std::string, uint64_t> applied;  // under input_lock: each writer's last input number written
  std::mutex control_lock;          // resize and foreground reads
  const std::shared_ptr<Wakeup> ended;  // rung once the exit is published
  // Rung when a subscriber that held the output back has room again.
  const std::shared_ptr<Wakeup> room = std::make_shared<Wakeup>();
};

namespace server {

/// Starts a session (reserving its id so two creates cannot race); gives
/// `created`, or the error text for the client. Ids over kSessionIdLimit
/// bytes are refused.
std::expected<message::Created, std::string> create_session(Server& server, const request::Create& request);

/// The session under `id`, or "no session {id}".
std::expected<std::shared_ptr<Session>, std::string> find_session(Server& server, const std::string& id);

/// Terminal thread body until the terminal ends: reads, decodes and batches
/// output (at once after a quiet spell, else up to kFlushDelay or kReadBlock
/// bytes; at once too when input was written since the last chunk), and
/// writes waiting input when the terminal has room. While a subscriber holds
/// its output back (see ClientQueue::holding_back) and the program runs, it
/// reads none, so the program waits as it would on a slow terminal.
void read_output(std::shared_ptr<Session> session);

/// With the session lock held: makes the next chunk of pending output and
/// sends it to every subscriber, dropping those that cannot take it.
void flush_output(Session& session);

/// With the session lock held: until when at the latest a subscriber holds
/// the output back; none when none does or the program has ended.
std::optional<std::chrono::steady_clock::time_point> held_back_until(Session& session);

/// Exit waiter thread body: waits for the child, then publishes the exit.
void wait_for_exit(std::shared_ptr<Session> session);

/// Records the exit (after up to 1 s for the last output) and tells every subscriber.
void publish_exit(Session& session, std::optional<int32_t> code);

/// Wakes the session and hands `data` to its terminal or its waiting input,
/// waiting at most kWriteWait for room there (see PtyInput::offer).
std::expected<void, std::string> write_session(Session& session, std::string_view data);
/// As write_session for `write`; a numbered input its writer already wrote is skipped as done.
std::expected<void, std::string> write_session(Session& session, const request::Write& write);

/// Sets the terminal size; zero is refused.
std::expected<void, std::string> resize_session(Session& session, uint16_t cols, uint16_t rows);

/// Full attach: snapshot, then live output (or the exit at once).
void attach_client(Session& session, const std::shared_ptr<ClientHandle>& client);

/// Replays the chunks after `after_seq` when the spool or else the ring
/// still holds all of them, else does a full attach. A spool's replay waits
/// for the client as it reads (it may be long) and acknowledges `after_seq`;
/// where the spool's bound dropped chunks the client had not acknowledged, a
/// gap snapshot says so and every chunk still held follows.
void attach_after(Session& session, const std::shared_ptr<ClientHandle>& client, uint32_t after_seq);

/// The snapshot a full attach would have given right after chunk `seq`
/// (without the chunks since); an error when that chunk is no longer kept.
std::expected<message::Snapshot, std::string> snapshot_through(Session& session, uint32_t seq);

/// The reader has the chunks through `seq`: the spool lets go of them.
void acknowledge_output(Session& session, uint32_t seq);

/// True when the replay of chunks after `after_seq` can be exact.
bool replay_possible(const SessionOutput& output, uint32_t after_seq);

}  // namespace server
}  // namespace pty_daemon
