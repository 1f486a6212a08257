#pragma once
// The one routine every remote operation goes through: a request with a
// random id and a deadline, sent on the host's link and answered by exactly
// one response; after a lost link a request that changes the host is sent
// once more with the same id, and only to a server whose request journal is
// the one that saw it first, so the host never does the same thing twice.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "error/ipc_error.hpp"
#include "remote/server_connection.hpp"
#include "remote_wire/requests.hpp"

namespace tarn::remote::server_connection {

/// Sends one request on `link` and waits for its response until `deadline`.
/// TooManyRequests with 8 already waiting or a full writer queue, once
/// `room_until` has passed (at once by default); a request that starts or
/// ends a terminal counts only among its kind. Disconnected when the link
/// goes first; TimedOut at the deadline; Server when the host refused.
std::expected<tarn_core::json::Value, ConnectionError> send_and_wait(Link& link, const remote_wire::Uuid& id,
                                                                     const remote_wire::Request& request,
                                                                     Clock::time_point deadline,
                                                                     Clock::time_point room_until = {});

/// The one resend after a lost link: reconnects for up to 30 s (every 2 s)
/// and sends the request again with the same id, unless the new server's
/// journal differs from `first_journal` (Disconnected). `room_wait` as in
/// `send_and_wait`, from each sending.
std::expected<tarn_core::json::Value, ConnectionError> resend_after_reconnect(
    const remote_wire::Uuid& first_journal, ConnectionSlot& slot, const remote_wire::Uuid& id,
    const remote_wire::Request& request, Clock::time_point deadline, Clock::duration room_wait = {});

/// The routine: the answer's JSON value as the server gave it. A request
/// the host does not journal is not resent after a lost link: Disconnected.
std::expected<tarn_core::json::Value, ConnectionError> call_value(ConnectionSlot& slot, remote_wire::Request request);
/// The routine for work that comes in bursts (opening and closing many
/// terminals): a link without room waits in line for up to the slot's queue
/// time before TooManyRequests, instead of refusing at once.
std::expected<tarn_core::json::Value, ConnectionError> call_value_queued(ConnectionSlot& slot,
                                                                         remote_wire::Request request);

/// An answer read as `T`; InvalidResponse when the value does not fit.
template <typename T>
std::expected<T, ConnectionError> answer_as(std::expected<tarn_core::json::Value, ConnectionError> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = tarn_core::json::from_value<T>(*value);
  if (!read) return std::unexpected(ConnectionError::of(ConnectionError::Kind::InvalidResponse, read.error().message));
  return std::move(*read);
}

/// The routine for an answer of type `T`.
template <typename T>
std::expected<T, ConnectionError> call(ConnectionSlot& slot, remote_wire::Request request) {
  return answer_as<T>(call_value(slot, std::move(request)));
}

/// For an answer of type `T` that a busy link must not cost: it waits in line as `call_value_queued` does.
template <typename T>
std::expected<T, ConnectionError> call_queued(ConnectionSlot& slot, remote_wire::Request request) {
  return answer_as<T>(call_value_queued(slot, std::move(request)));
}

/// For requests whose answer is JSON null.
std::expected<void, ConnectionError> call_unit(ConnectionSlot& slot, remote_wire::Request request);
/// The prompt request's answer handed over as it is.
std::expected<tarn_core::json::Value, ConnectionError> call_prepare_prompt(ConnectionSlot& slot,
                                                                           remote_wire::Request request);
/// For requests whose answer is a list of texts (`terminalList`).
std::expected<std::vector<std::string>, ConnectionError> send_request(ConnectionSlot& slot,
                                                                      remote_wire::Request request);

/// Whether the host still holds terminal session `session`, or the failure's sentence.
std::expected<bool, std::string> fmt_request_failure(ConnectionSlot& slot, std::string_view session);

/// The failure as the changes, files and pull-request commands answer it:
/// the server's kind under its own name, anything else Internal.
error::IpcError ipc_error(const ConnectionError& error);

}  // namespace tarn::remote::server_connection
