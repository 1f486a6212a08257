#pragma once
// The request journal: one private folder of small files that lets a resent
// request be answered from its first attempt's recorded outcome, across
// restarts and between server processes sharing the folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "remote_wire/link_messages.hpp"
#include "remote_wire/requests.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn_server::journal {

inline constexpr const char* kNotPrivate = "the RPC journal must be private";
inline constexpr const char* kReused = "The remote request ID was reused for different arguments.";
inline constexpr const char* kUnknownOutcome =
    "The server cannot identify the outcome of an earlier attempt. Refresh the remote worktree before retrying.";

struct RpcJournal {
  std::filesystem::path folder;
  remote_wire::Uuid id;
};

/// TARN_SERVER_STATE_DIR when set, else "rpc-requests" beside the executable.
std::expected<std::filesystem::path, std::string> journal_folder();

/// Opens the journal in `folder`: creates its last level (0700), requires it
/// private ("the RPC journal must be private"), reads or creates "journal-id",
/// and removes entries 24 hours old or older (never journal-id, nor the hook
/// hub's socket and token). The failure's text.
std::expected<RpcJournal, std::string> open_journal(const std::filesystem::path& folder);

/// SHA-256 of the request's canonical compact JSON, as 64 lowercase hex digits.
std::string fingerprint(const remote_wire::Request& request);

/// The request's file stem: its id as 32 lowercase hex digits.
std::string record_stem(const remote_wire::Uuid& id);

/// The record of an outcome: {"Ok":value} or {"Err":{"kind","message"}}.
std::string outcome_record(const remote_wire::Outcome& outcome);
/// Reads an outcome record; the failure is the reader's text.
std::expected<remote_wire::Outcome, std::string> read_outcome(std::string_view record);

using Handler = std::function<remote_wire::Outcome()>;

/// Runs `handler` at most once for `id`: locks "{id}.request", compares or
/// writes the fingerprint, replays "{id}.reply" or runs and records. The
/// outcome is the handler's, the recorded one, or an internal failure; the
/// flag says whether the journal holds it.
std::pair<remote_wire::Outcome, bool> run_journaled(const RpcJournal& journal, const remote_wire::Uuid& id,
                                                     const remote_wire::Request& request, const Handler& handler);

/// Deletes the request's ".reply" and then ".request"; failures are ignored.
void forget(const std::filesystem::path& folder, const remote_wire::Uuid& id);

}  // namespace tarn_server::journal
