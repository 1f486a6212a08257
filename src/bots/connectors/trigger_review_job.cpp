/*
 * Runs a review submission on the blocking pool and hands its outcome back through a future.
 */
#include "bots/connectors/trigger_review_job.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "process/blocking_task.hpp"

namespace tarn::bots {

std::future<std::expected<tarn_github::catalog_github::ReviewOutcome, std::string>> start_trigger_review_job(
    Runtime& runtime, TriggerReview review) {
  using Outcome = tarn_github::catalog_github::ReviewOutcome;
  // The promise must outlive this call, and a promise cannot be copied. Sharing it keeps the
  // callback copyable and lets whichever thread finishes the job fulfil it.
  auto answer = std::make_shared<std::promise<std::expected<Outcome, std::string>>>();
  auto future = answer->get_future();
  blocking_task::run_job<Outcome>(
      runtime,
      [review = std::move(review)] {
        return tarn_github::catalog_github::submit_review(review.credential, review.number, review.expected,
                                                          review.draft);
      },
      [answer](std::expected<Outcome, std::string> outcome) { answer->set_value(std::move(outcome)); });
  return future;
}

}  // namespace tarn::bots
