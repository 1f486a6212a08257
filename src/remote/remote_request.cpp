/*
 * Sends a request to a host's server and turns what comes back into a value or a ConnectionError.
 * The calls that take a slot go through call_in_line, which fixes the request's id and deadline,
 * gets the slot's link and passes them to send_and_wait; that leaves a one-place channel in the
 * link's pending map and sleeps on it. After a lost link a journaled request moves on to
 * resend_after_reconnect with the same id and deadline. Threads on one link share its sender and
 * its state, locked in that order.
 */
#include "remote/remote_request.hpp"

#include <algorithm>
#include <thread>
#include <variant>

namespace tarn::remote::server_connection {
namespace {

namespace wire = remote_wire;
using Kind = ConnectionError::Kind;
using tarn_core::json::Value;

// How soon a request waiting for room looks again at a full writer queue.
constexpr auto kRoomLook = std::chrono::milliseconds(10);

// Failures after which the resend keeps trying: the host may come back.
bool passes_over(const ConnectionError& error) {
  switch (error.kind) {
    case Kind::Spawn:
    case Kind::Disconnected:
    case Kind::TimedOut:
    case Kind::Backoff:
      return true;
    case Kind::Install:
      // An install may succeed at the next try, but not on a host marked unsupported, so that
      // failure ends the resend.
      return !error.unsupported;
    default:
      return false;
  }
}

error::IpcErrorKind ipc_kind(wire::RpcFailureKind kind) {
  using F = wire::RpcFailureKind;
  using I = error::IpcErrorKind;
  switch (kind) {
    case F::Git: return I::Git;
    case F::ChangeRefused: return I::ChangeRefused;
    case F::InvalidCommit: return I::InvalidCommit;
    case F::PushUnavailable: return I::PushUnavailable;
    case F::GhNotInstalled: return I::GhNotInstalled;
    case F::GhNotLoggedIn: return I::GhNotLoggedIn;
    case F::GhNoRemote: return I::GhNoRemote;
    case F::GitHub: return I::GitHub;
    case F::PullRequest: return I::PullRequest;
    case F::InvalidPullRequest: return I::InvalidPullRequest;
    case F::PullRequestExists: return I::PullRequestExists;
    case F::NoDifference: return I::NoDifference;
    case F::InvalidPath: return I::InvalidPath;
    case F::PathNotFound: return I::PathNotFound;
    case F::NotADirectory: return I::NotADirectory;
    case F::NotAFile: return I::NotAFile;
    case F::FileTooLarge: return I::FileTooLarge;
    case F::BinaryFile: return I::BinaryFile;
    case F::FileChanged: return I::FileChanged;
    case F::FileSystem: return I::FileSystem;
    case F::WorktreeHasChanges: return I::WorktreeHasChanges;
    case F::CommitDraft: return I::CommitDraft;
    case F::Internal: return I::Internal;
  }
  return I::Internal;
}

// The routine, waiting up to `room_wait` for room on a full link.
std::expected<Value, ConnectionError> call_in_line(ConnectionSlot& slot, wire::Request request,
                                                   Clock::duration room_wait) {
  const wire::Uuid id = wire::random_uuid();
  // Fixed before connecting, so that connecting, waiting for room and resending all use up the
  // same allowance.
  const auto deadline = Clock::now() + slot.timings.request_deadline;
  auto link = connection_for_host(slot, false);
  if (!link) return std::unexpected(std::move(link.error()));
  auto answer = send_and_wait(**link, id, request, deadline, Clock::now() + room_wait);
  if (!answer && answer.error().kind == Kind::Disconnected) {
    reset_link(**link);
    // A request the host does not journal changed nothing there: sent again
    // it would only run again, and one that hung on a server that was ended
    // would hang on the next one too and hold its room. The lost link is its answer.
    if (!wire::is_journaled(request)) return answer;
    return resend_after_reconnect((*link)->journal, slot, id, request, deadline, room_wait);
  }
  return answer;
}

}  // namespace

std::expected<Value, ConnectionError> send_and_wait(Link& link, const wire::Uuid& id, const wire::Request& request,
                                                    Clock::time_point deadline, Clock::time_point room_until) {
  if (Clock::now() >= deadline) return fail(Kind::TimedOut);
  // Waiting for room cannot outlast the request itself. The default `room_until` is already past,
  // so a full link then refuses after one try.
  room_until = std::min(room_until, deadline);
  const bool terminal = wire::starts_or_ends_terminal(request);
  auto answer = make_channel<wire::Outcome>(1);
  std::uint32_t channel = 0;
  for (;;) {
    // Both locks stay held from the alive check to the entry in `pending`. An answer that arrives
    // right after the frame went out is therefore matched only once its entry is there.
    std::unique_lock sender_lock(link.sender->mutex);
    std::unique_lock state_lock(link.state->mutex);
    LinkState& state = *link.state;
    SenderState& sender = *link.sender;
    if (!state.alive) return fail(Kind::Disconnected);
    // Starts as the refusal, so that a link with no free place and a full writer queue reach the
    // same waiting code below.
    std::expected<void, ConnectionError> sent = fail(Kind::TooManyRequests);
    // Only requests of the same sort count. With 8 ordinary ones waiting, a ninth is held back,
    // while a terminal's start still counts 0 of its own and goes out.
    const auto alike = static_cast<std::size_t>(
        std::ranges::count_if(state.pending, [&](const auto& entry) { return entry.second.terminal == terminal; }));
    if (alike < (terminal ? kMaxTerminalRequests : kMaxPendingRequests)) {
      // Channel numbers only go up here, so a late answer cannot land on a newer request. At
      // UINT32_MAX one more would wrap to 0, so the request is refused instead.
      if (sender.last_channel == UINT32_MAX) return fail(Kind::Unavailable);
      channel = sender.last_channel + 1;
      sent = send_frame(sender, channel, state.last_seq, wire::Message{wire::message::Request{id, request}}, terminal);
    }
    if (sent) {
      // A number is used up only by a frame that was accepted; after a refusal the next try may
      // take it.
      sender.last_channel = channel;
      // The sending half is moved away only on the pass that leaves the loop, so earlier passes
      // still have it to give.
      state.pending.emplace(channel, PendingRequest{std::move(answer.first), terminal});
      break;
    }
    const auto now = Clock::now();
    if (sent.error().kind != Kind::TooManyRequests || now >= room_until) return std::unexpected(std::move(sent.error()));
    // An answer or the link's end wakes the line; the writer queue empties
    // without a word, so it is looked at again soon as well.
    sender_lock.unlock();
    // The wait releases the state lock alone, which is why the sender's had to go first. With 4 ms
    // left until `room_until` it lasts at most 4 ms, otherwise about 10; the next pass checks
    // everything afresh.
    state.room.wait_until(state_lock, std::min(room_until, now + kRoomLook));
  }
  // Both locks are released by now, so other requests can use the link during the wait.
  auto got = answer.second.receive_until(deadline);
  if (got.status == ReceiveStatus::Timeout) {
    std::lock_guard state_lock(link.state->mutex);
    // Erasing the entry gives the place back, and the notify lets a request in line take it
    // without waiting for its next look.
    link.state->pending.erase(channel);
    link.state->room.notify_all();
    return fail(Kind::TimedOut);
  }
  // The sending half went away without an outcome. Reported as a lost link, it lets call_in_line
  // go on to the resend.
  if (got.status == ReceiveStatus::Closed) return fail(Kind::Disconnected);
  if (auto* failure = std::get_if<wire::RpcFailure>(&*got.item)) {
    ConnectionError error = ConnectionError::of(Kind::Server, std::move(failure->message));
    error.failure_kind = failure->kind;
    return std::unexpected(std::move(error));
  }
  return std::move(std::get<wire::OkValue>(*got.item).value);
}

std::expected<Value, ConnectionError> resend_after_reconnect(const wire::Uuid& first_journal, ConnectionSlot& slot,
                                                             const wire::Uuid& id, const wire::Request& request,
                                                             Clock::time_point deadline, Clock::duration room_wait) {
  // The window never reaches past the request's deadline: with a 30 s window and 12 s left,
  // reconnecting has 12 s.
  const auto window_end = std::min(Clock::now() + slot.timings.resend_window, deadline);
  for (;;) {
    auto link = connection_for_host(slot, false);
    if (link) {
      // Another journal holds no record of this id, so the server could not tell a repeat and
      // might do the work twice.
      if ((*link)->journal != first_journal) return fail(Kind::Disconnected);
      auto answer = send_and_wait(**link, id, request, deadline, Clock::now() + room_wait);
      // A value, a refusal or a timeout is final; only another lost link goes round again.
      if (answer || answer.error().kind != Kind::Disconnected) return answer;
      reset_link(**link);
    } else if (!passes_over(link.error())) {
      return std::unexpected(std::move(link.error()));
    }
    // Gives up when the pause would use up what is left: with a 2 s pause and 1.5 s remaining it
    // returns now rather than sleep past the window.
    if (window_end - Clock::now() <= slot.timings.resend_pause) return fail(Kind::Disconnected);
    std::this_thread::sleep_for(slot.timings.resend_pause);
  }
}

std::expected<Value, ConnectionError> call_value(ConnectionSlot& slot, wire::Request request) {
  return call_in_line(slot, std::move(request), {});
}

std::expected<Value, ConnectionError> call_value_queued(ConnectionSlot& slot, wire::Request request) {
  return call_in_line(slot, std::move(request), slot.timings.request_queue);
}

std::expected<void, ConnectionError> call_unit(ConnectionSlot& slot, wire::Request request) {
  auto value = call_value(slot, std::move(request));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_null()) {
    // The server has already answered by now, so this error speaks of the answer's form and does
    // not mean that the request was refused.
    return fail(Kind::InvalidResponse, tarn_core::json::detail::invalid_type(*value, "unit"));
  }
  return {};
}

std::expected<Value, ConnectionError> call_prepare_prompt(ConnectionSlot& slot, wire::Request request) {
  return call_value(slot, std::move(request));
}

std::expected<std::vector<std::string>, ConnectionError> send_request(ConnectionSlot& slot, wire::Request request) {
  return call<std::vector<std::string>>(slot, std::move(request));
}

// Fetches the whole session list and looks for an exact match. False means that the host answered
// without that session; a failed request comes back as text in the error.
std::expected<bool, std::string> fmt_request_failure(ConnectionSlot& slot, std::string_view session) {
  auto sessions = send_request(slot, wire::Request{wire::request::TerminalList{}});
  if (!sessions) return std::unexpected(fmt_connection_error(sessions.error()));
  return std::find(sessions->begin(), sessions->end(), session) != sessions->end();
}

error::IpcError ipc_error(const ConnectionError& error) {
  // send_and_wait sets `failure_kind` beside Kind::Server, so it is read for that kind alone. A
  // PathNotFound refusal stays PathNotFound, while a timeout becomes Internal.
  const auto kind = error.kind == Kind::Server ? ipc_kind(error.failure_kind) : error::IpcErrorKind::Internal;
  return error::IpcError{kind, fmt_connection_error(error)};
}

}  // namespace tarn::remote::server_connection
