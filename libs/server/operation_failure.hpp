#pragma once
// How every failure of a worktree operation becomes the RpcFailure the
// desktop shows: its kind and its English sentence, unchanged.

#include <string>

#include "core/changes/change_records.hpp"
#include "core/changes/draft_agent.hpp"
#include "core/files/file_error.hpp"
#include "core/git.hpp"
#include "core/pull_request/pull_request_errors.hpp"
#include "core/pull_request/pull_request_failure.hpp"
#include "remote_wire/link_messages.hpp"
#include "server/checkout_error.hpp"

namespace tarn_server::dispatch {

using remote_wire::RpcFailure;

/// changeRefused with the sentence.
RpcFailure refused(std::string text);
/// Kind git with the git error's text.
RpcFailure git_failure(const tarn_core::git::GitError& error);
/// The file error's text, with the kind of its case.
RpcFailure file_failure(const tarn_core::files::FileError& error);
/// A core change error: git, file, invalidCommit, pushUnavailable or changeRefused.
RpcFailure change_failure(const tarn_core::changes::ChangeError& error);
/// A failed pull-request lookup: ghNotInstalled, ghNotLoggedIn, ghNoRemote or pullRequest.
RpcFailure lookup_failure(const tarn_core::pull_request::PullRequestLookupError& error);
/// Any other gh failure: ghNotInstalled, ghNotLoggedIn or gitHub.
RpcFailure gh_failure(const tarn_core::pull_request::GhError& error);
/// A failed pull-request creation.
RpcFailure create_failure(const tarn_core::pull_request::PullRequestCreateError& error);
/// A failed draft: commitDraft.
RpcFailure draft_failure(const tarn_core::changes::DraftError& error);
/// Whichever of the above the failure holds.
RpcFailure pull_request_failure(const tarn_core::pull_request::PullRequestFailure& failure);
/// A checkout error: always changeRefused.
RpcFailure checkout_failure(const checkout::CheckoutError& error);

}  // namespace tarn_server::dispatch
