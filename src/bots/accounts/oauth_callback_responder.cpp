/*
 * Carries one sign-in from the browser's callback to a delivered outcome on a blocking thread. The
 * loop polls the port, turns away requests that fail the check and keeps waiting; a refusal or a
 * code closes the listener, and a code is then exchanged before the browser gets its page. The
 * loop and its completion step share the pending sign-in and a cancel flag. Once the flag is seen
 * set, the loop ends without an outcome and nothing is delivered.
 */
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/oauth_callback_responder.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "bots/accounts/callback_http.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "process/blocking_task.hpp"

namespace tarn::bots::bot_catalog {
namespace {

namespace oauth = catalog_mcp_oauth;
using callback_http::Clock;

// A browser that opened a connection sends its request at once; one that
// does not must not hold the port for the rest of the sign-in.
constexpr std::chrono::seconds kHeadWait{5};
// Also bounds how long an idle loop takes to notice a cancel, since the flag is read once per
// round.
constexpr std::chrono::milliseconds kAcceptWait{25};

std::optional<SignInOutcome> wait_for_callback(PendingSignIn& pending, const std::atomic<bool>& cancelled) {
  oauth::CallbackPort& port = pending.port;
  callback_http::HeadReader heads(port.listener, kHeadWait);
  while (!cancelled.load()) {
    const auto now = Clock::now();
    if (now >= port.deadline) return failure(kTimedOut);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(port.deadline - now);
    // The cast rounds down, so 400 microseconds left would become a wait of 0; the floor makes it
    // 1 ms. With 10 seconds left the wait is 25 ms.
    auto arrived = heads.next(std::min(kAcceptWait, std::max(left, std::chrono::milliseconds(1))));
    if (!arrived) return failure(kAcceptFailed);
    if (!*arrived) continue;
    const int fd = (*arrived)->connection.get();
    const std::optional<std::string>& head = (*arrived)->head;
    const oauth::CallbackCheck check =
        head && Clock::now() < port.deadline ? oauth::callback_receiver(port, *head) : oauth::CallbackCheck{};
    if (check.kind == oauth::CallbackCheck::Kind::NotValid) {
      callback_http::send_all(fd, oauth::callback_page("400 Bad Request", oauth::kInvalidPage));
      continue;
    }
    // Closed before the exchange, so no second callback can be accepted while it runs. The
    // accepted connection has its own descriptor and can still be answered.
    port.listener.close();
    if (check.kind == oauth::CallbackCheck::Kind::Refused) {
      callback_http::send_all(fd, oauth::callback_page("200 OK", oauth::kCanceledPage));
      return failure(kNotAuthorized);
    }
    SignInOutcome outcome = failure(kNoResponse);
    try {
      auto grant = pending.exchange(
          AuthorizationCode{.code = check.value, .verifier = port.verifier, .redirect_address = port.redirect_address});
      if (grant) {
        outcome = ConnectedAccount{.label = std::string(oauth::provider_endpoints(pending.provider).label),
                                   .grant = std::move(*grant)};
      } else {
        outcome = std::unexpected(std::move(grant.error()));
      }
    } catch (...) {
      // The exchange ended without a result.
    }
    callback_http::send_all(fd, oauth::callback_page("200 OK", outcome ? oauth::kReceivedPage : oauth::kFailedPage));
    return outcome;
  }
  return std::nullopt;
}

}  // namespace

CallbackWait oauth_callback_responder(Runtime& runtime, PendingSignIn pending) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<PendingSignIn>(std::move(pending));
  blocking_task::run_job<std::optional<SignInOutcome>>(
      runtime, [shared, cancelled] { return wait_for_callback(*shared, *cancelled); },
      [shared, cancelled](std::expected<std::optional<SignInOutcome>, std::string> joined) {
        shared->port.listener.close();
        // An empty optional is a cancelled wait and stays silent, while a job that failed to
        // finish is reported as a failed accept.
        std::optional<SignInOutcome> outcome = joined ? std::move(*joined) : failure(kAcceptFailed);
        if (outcome && !cancelled->load() && shared->deliver) shared->deliver(std::move(*outcome));
      });
  return CallbackWait(std::move(cancelled));
}

}  // namespace tarn::bots::bot_catalog
