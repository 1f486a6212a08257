#pragma once
// The link session after the greeting: the loop that reads every frame,
// checks its order, retires acknowledged journal records, answers pings,
// admits requests onto workers and steers the stream channels; and the
// worker that runs one request through the journal and answers it.

#include <atomic>
#include <cstdint>
#include <expected>

#include "remote_wire/frame_codec.hpp"
#include "server/journal.hpp"
#include "server/link.hpp"

namespace tarn_server {

class HostServices;

inline constexpr std::uint64_t kMaxRunning = 8;
inline constexpr std::size_t kMaxUnacked = 16;
/// Requests that start or end terminals run beside the others, up to as many
/// again, and are admitted with that many more answers unacknowledged: a link
/// busy with other work never refuses them.
inline constexpr std::uint64_t kMaxTerminalRunning = 8;
/// Watch, terminal and tunnel channels served at once, as many as the
/// desktop opens on one link; one more is answered with streamFailed.
inline constexpr std::size_t kMaxStreams = 64;

struct Session {
  Link& link;
  remote_wire::ByteSource& input;
  const journal::RpcJournal& journal;
  HostServices& host;
  std::atomic<std::uint64_t> running{0};
  std::atomic<std::uint64_t> terminal_running{0};
};

/// Runs until the end of input (success) or the first failure; returns only
/// after every thread it started has ended.
std::expected<void, remote_wire::LinkError> run_session(Session& session);

/// One admitted request: journaled or direct, then its response on `channel`.
void run_request(Session& session, const remote_wire::message::Request& request, std::uint32_t channel);

}  // namespace tarn_server
