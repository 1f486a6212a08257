#pragma once
// The blocking step of a trigger's review through its GitHub App: the review
// submission, run as one job of the blocking pool while the trigger runtime's
// publication step waits for it.

#include <cstdint>
#include <expected>
#include <future>
#include <string>

#include "base/runtime.hpp"
#include "github/github_records.hpp"
#include "github/publication_credential.hpp"
#include "github/review_submission.hpp"

namespace tarn::bots {

/// What the job posts: the App's credential for the one repository, the pull
/// request and the review written against `expected`.
struct TriggerReview {
  tarn_github::catalog_github::PublicationCredential credential;
  std::uint64_t number = 0;
  tarn_github::GitHubPrRevision expected;
  tarn_github::GitHubReviewDraft draft;
};

/// The submission's outcome as it gave it, or why the job did not run to its
/// end (the caller counts that as unconfirmed: it may have posted).
std::future<std::expected<tarn_github::catalog_github::ReviewOutcome, std::string>> start_trigger_review_job(
    Runtime& runtime, TriggerReview review);

}  // namespace tarn::bots
