#pragma once
// A program on a pseudo-terminal owned by the daemon: numbered output chunks,
// scrollback for snapshots, a ring of recent chunks for reattaching, and the
// clients that receive live output.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pty_daemon/client_handle.hpp"
#include "pty_daemon/protocol.hpp"
#include "pty_daemon/scrollback_buffer.hpp"
#include "pty_daemon/server_state.hpp"
#include "pty_daemon/utf8_stream_decoder.hpp"

namespace pty_daemon {

inline constexpr size_t kReadBlock = 16'384;          // output read and flush threshold
inline constexpr size_t kRecentChunks = 512;          // ring bound in chunks
inline constexpr size_t kRecentBytes = 1'048'576;     // ring bound in text bytes
inline constexpr std::chrono::milliseconds kFlushDelay{4};

struct Chunk {
  uint32_t seq = 0;
  std::string text;
};

struct ExitState {
  bool exited = false;
  std::optional<int32_t> code;
};

struct SessionOutput {
  ScrollbackBuffer scrollback;
  std::string pending;
  std::deque<Chunk> recent;
  size_t recent_bytes = 0;
  uint32_t last_seq = 0;
  bool output_ended = false;
  bool flush_scheduled = false;
  bool resume_with_fg = false;
  std::vector<pid_t> stopped_groups;  // non-empty: hibernated
  std::vector<std::shared_ptr<ClientHandle>> subscribers;
  ExitState exit;
};

struct Session {
  Session(std::string id, std::optional<uint32_t> pid, int master) : id(std::move(id)), pid(pid), master(master) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string id;
  const std::optional<uint32_t> pid;
  const int master;  // the controlling side; read by the output reader

  std::mutex lock;                  // guards output
  std::condition_variable signal;   // flush scheduled or output ended
  SessionOutput output;
  std::mutex input_lock;            // writes to the terminal
  std::mutex control_lock;          // resize and foreground reads
};

namespace server {

/// Starts a session (reserving its id so two creates cannot race); gives
/// `created`, or the error text for the client.
std::expected<message::Created, std::string> create_session(Server& server, const request::Create& request);

/// The session under `id`, or "no session {id}".
std::expected<std::shared_ptr<Session>, std::string> find_session(Server& server, const std::string& id);

/// Output reader thread body: reads, decodes and batches until the terminal ends.
void read_output(std::shared_ptr<Session> session);

/// Flusher thread body: turns pending output into a chunk 4 ms after it came.
void flush_loop(std::shared_ptr<Session> session);

/// With the session lock held: makes the next chunk of pending output and
/// sends it to every subscriber, dropping those that cannot take it.
void flush_output(Session& session);

/// Exit waiter thread body: waits for the child, then publishes the exit.
void wait_for_exit(std::shared_ptr<Session> session);

/// Records the exit (after up to 1 s for the last output) and tells every subscriber.
void publish_exit(Session& session, std::optional<int32_t> code);

/// Wakes the session and writes `data` to its terminal.
std::expected<void, std::string> write_session(Session& session, std::string_view data);

/// Sets the terminal size; zero is refused.
std::expected<void, std::string> resize_session(Session& session, uint16_t cols, uint16_t rows);

/// Full attach: snapshot, then live output (or the exit at once).
void attach_client(Session& session, const std::shared_ptr<ClientHandle>& client);

/// Replays the chunks after `after_seq` when the ring still holds all of
/// them, else does a full attach.
void attach_after(Session& session, const std::shared_ptr<ClientHandle>& client, uint32_t after_seq);

/// True when the replay of chunks after `after_seq` can be exact.
bool replay_possible(const SessionOutput& output, uint32_t after_seq);

}  // namespace server
}  // namespace pty_daemon
