/*
 * Opens, polls, finishes and cancels account sign-ins, and stores or ends the resulting sessions.
 * A start puts an entry in the service's pending map under a new flow id. A GitHub entry holds an
 * attempt that is finished with a pasted code, while a Linear or Sentry entry holds a slot that a
 * callback task fills and polling empties. Both routes end in save_connected_account. Start and
 * finish hold sign_in_lock across their network calls and take pending_lock inside it only
 * briefly, so polling and cancelling can go on meanwhile.
 */
#include "bots/accounts/catalog_sign_in.hpp"

#include <algorithm>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bots/accounts/callback_port.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/mcp_sign_in.hpp"
#include "bots/accounts/oauth_callback_responder.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::bot_catalog {
namespace {

namespace broker = tarn_github::broker_client;
namespace oauth = catalog_mcp_oauth;
namespace json = tarn_core::json;

// A default Viewer has bot false, which makes catalog_view pass no owner key.
Result<CatalogView> profile_view(const CatalogService& service) { return catalog_view(service, Viewer{}); }

// Closes the slot when the background task lets go of it, delivered or not.
struct SlotWriter {
  // Null once moved from, so of all the writers a move leaves behind only the last holder closes
  // the slot.
  std::shared_ptr<OutcomeSlot> slot;
  explicit SlotWriter(std::shared_ptr<OutcomeSlot> to) : slot(std::move(to)) {}
  SlotWriter(SlotWriter&&) noexcept = default;
  SlotWriter& operator=(SlotWriter&&) = delete;
  ~SlotWriter() {
    if (slot) slot->close();
  }
};

// What either way of opening hands to start_sign_in: GitHub fills attempt, the hosted providers
// fill outcome and task.
struct Opened {
  std::string url;
  std::optional<GitHubAttempt> attempt;
  std::shared_ptr<OutcomeSlot> outcome;
  std::optional<CallbackWait> task;
};

Result<Opened> open_github(const CatalogService& service) {
  auto client = official_broker(service);
  if (!client) return failure(kBrokerNotConfigured);
  auto login = broker::post_login(*client);
  if (!login) return failure(broker::broker_error_text(login.error()));
  // Both tokens and the address are checked before anything is kept, so a malformed answer leaves
  // no pending entry.
  if (!broker::is_broker_token(login->attempt_id) || !broker::is_broker_token(login->proof) ||
      !broker::check_authorization_url(login->authorization_url, service.platform.parse_address)) {
    return failure(kBrokerUnavailable);
  }
  Opened opened{.url = std::move(login->authorization_url)};
  // The base address is kept beside the client because it becomes the stored secret's origin,
  // which stored_broker later compares with the configured broker.
  opened.attempt = GitHubAttempt{.attempt_id = std::move(login->attempt_id),
                                 .proof = std::move(login->proof),
                                 .broker = *client,
                                 .broker_address = client->base_address()};
  return opened;
}

Result<Opened> open_hosted(CatalogService& service, CatalogProvider provider) {
  const CatalogApp app = provider == CatalogProvider::Linear ? CatalogApp::Linear : CatalogApp::Sentry;
  const oauth::Provider which = app == CatalogApp::Linear ? oauth::Provider::Linear : oauth::Provider::Sentry;
  const oauth::ProviderEndpoints endpoints = oauth::endpoints_of(app);
  // The port comes first because the preparation needs its redirect address, state and challenge.
  auto port = oauth::open_callback_port(endpoints.issuer);
  if (!port) return std::unexpected(std::move(port.error()));
  // Starts out as a failure, so if the preparation throws, the assignment never happens and
  // kNoAnswer is what gets returned.
  std::expected<oauth::PreparedSignIn, std::string> prepared = failure(oauth::kNoAnswer);
  try {
    prepared = oauth::prepare_sign_in(endpoints, port->redirect_address, port->state, port->challenge);
  } catch (...) {
    // The preparation ended without an answer; the port closes on the way out.
  }
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Checked before the callback task starts, so a refused address leaves nothing waiting.
  if (!oauth::check_sign_in_address(which, prepared->authorization_address)) return failure(kAddressRefused);

  auto slot = std::make_shared<OutcomeSlot>();
  // The callbacks own copies of what they use, since the task outlives this function's locals. The
  // slot is shared: the task writes through SlotWriter, and poll_sign_in reads through the pending
  // entry.
  PendingSignIn pending{
      .provider = which,
      .port = std::move(*port),
      .exchange = [app, client_id = prepared->client_id](
                      const AuthorizationCode& code) -> std::expected<json::Value, std::string> {
        auto grant = oauth::exchange_code(app, client_id, code.code, code.redirect_address, code.verifier);
        if (!grant) return std::unexpected(std::move(grant.error()));
        return json::to_value(*grant);
      },
      .deliver = [writer = SlotWriter(slot)](SignInOutcome outcome) { writer.slot->deliver(std::move(outcome)); }};
  Opened opened{.url = std::move(prepared->authorization_address), .outcome = slot};
  opened.task.emplace(oauth_callback_responder(service.runtime, std::move(pending)));
  return opened;
}

// Entries of another owner are treated like unknown ids: poll and finish answer kSignInExpired,
// and cancel leaves them alone.
bool foreign(const OpenSignIn& open) { return open.owner != kProfileOwner; }

}  // namespace

Result<CatalogView> start_sign_in(CatalogService& service, CatalogProvider provider) {
  auto view = profile_view(service);
  if (!view) return view;
  if (std::ranges::any_of(view->accounts, [&](const CatalogAccountView& a) { return a.provider == provider; })) {
    return failure(kAlreadyConnected);
  }
  // Held until the new entry is in the map, so a second start waits here and then meets that entry
  // in the check below instead of opening another sign-in.
  std::lock_guard signing(service.sign_in_lock);
  {
    std::lock_guard lock(service.pending_lock);
    const bool profile_open = std::ranges::any_of(
        service.pending, [](const auto& entry) { return entry.second.owner == kProfileOwner; });
    // The limit counts entries of every owner: with six pending, a seventh is refused even if none
    // belongs to the profile.
    if (service.pending.size() >= kMaxOpenSignIns || profile_open) return failure(kSignInOpen);
  }
  const std::string flow_id = new_catalog_id();
  // Runs without pending_lock because it waits on the network. A failure returns before the map is
  // touched.
  auto opened = provider == CatalogProvider::Github ? open_github(service) : open_hosted(service, provider);
  if (!opened) return std::unexpected(std::move(opened.error()));

  OpenSignIn open{.provider = provider,
                  .prompt = CatalogPrompt{.id = flow_id,
                                          .provider = provider,
                                          .url = std::move(opened->url),
                                          .needsConnectionCode = provider == CatalogProvider::Github,
                                          .retryAfterSecs = 2},
                  .attempt = std::move(opened->attempt),
                  .outcome = std::move(opened->outcome),
                  .task = std::move(opened->task)};
  // Copied before open is moved into the map below.
  view->prompt = open.prompt;
  {
    std::lock_guard lock(service.pending_lock);
    std::erase_if(service.pending, [&](const auto& entry) {
      return entry.second.owner == open.owner && entry.second.provider == provider;
    });
    service.pending.emplace(flow_id, std::move(open));
  }
  return view;
}

Result<CatalogView> poll_sign_in(CatalogService& service, std::string_view flow_id) {
  std::optional<SignInOutcome> outcome;
  CatalogProvider provider = CatalogProvider::Github;
  CatalogPrompt prompt;
  {
    std::lock_guard lock(service.pending_lock);
    auto found = service.pending.find(flow_id);
    if (found == service.pending.end() || foreign(found->second)) return failure(kSignInExpired);
    // Without a slot this is a GitHub sign-in, which polling cannot complete; it needs the code
    // passed to finish_github_sign_in.
    if (!found->second.outcome) return failure(kPasteCode);
    // Taking the outcome empties the slot, so the entry is erased under the same lock. A later
    // poll with this id then answers kSignInExpired.
    outcome = found->second.outcome->take();
    provider = found->second.provider;
    prompt = found->second.prompt;
    if (outcome) service.pending.erase(found);
  }
  // The outer optional says whether the task has ended, the inner expected whether it succeeded.
  // While it still runs, the caller gets the same prompt back and can poll again.
  if (!outcome) {
    auto view = profile_view(service);
    if (view) view->prompt = std::move(prompt);
    return view;
  }
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  // Turns the JSON that the exchange callback made with to_value back into a typed grant.
  auto grant = json::from_value<OAuthGrant>((*outcome)->grant);
  if (!grant) return failure(kSignInIncomplete);
  return save_connected_account(service, provider, std::move((*outcome)->label),
                                OfficialMcpSecret{.grant = std::move(*grant)});
}

Result<CatalogView> cancel_sign_in(CatalogService& service, std::string_view flow_id) {
  {
    std::lock_guard lock(service.pending_lock);
    auto found = service.pending.find(flow_id);
    // An unknown id is no error, so cancelling twice just answers the view again. Removing the
    // entry is also how a running finish_github_sign_in learns of the cancellation.
    if (found != service.pending.end() && !foreign(found->second)) service.pending.erase(found);
  }
  return profile_view(service);
}

Result<CatalogView> finish_github_sign_in(CatalogService& service, std::string_view flow_id, std::string_view code) {
  std::lock_guard signing(service.sign_in_lock);
  std::optional<GitHubAttempt> attempt;
  {
    std::lock_guard lock(service.pending_lock);
    auto found = service.pending.find(flow_id);
    if (found == service.pending.end() || foreign(found->second) || !found->second.attempt) {
      return failure(kSignInExpired);
    }
    // Copied rather than moved, so the entry stays usable and the user can try again after a
    // mistyped code or a failed broker call.
    attempt = found->second.attempt;
  }
  const std::string_view trimmed = tarn_core::text::trim(code);
  if (!broker::is_broker_token(trimmed)) return failure(kPasteCode);
  auto linked = broker::post_connect(attempt->broker, attempt->proof,
                                     broker::ConnectRequest{.attempt_id = attempt->attempt_id,
                                                            .code = std::string(trimmed)});
  if (!linked) return failure(broker::broker_error_text(linked.error()));
  if (!broker::is_broker_token(linked->token)) return failure(kBrokerUnavailable);
  Secret secret = GithubOfficialSecret{.origin = attempt->broker_address, .token = std::move(linked->token)};

  // The map was unlocked during the broker call, so the entry is looked up afresh. Whoever erases
  // it decides the result: a cancel that came first discards the new session, one that comes later
  // finds nothing to remove.
  bool still_open = false;
  {
    std::lock_guard lock(service.pending_lock);
    auto found = service.pending.find(flow_id);
    still_open = found != service.pending.end();
    if (still_open) service.pending.erase(found);
  }
  if (!still_open) {
    // Cancelled while the broker linked the account: no session may stay open there.
    (void)disconnect_account(service, secret);
    return failure(kConnectionChanged);
  }
  return save_connected_account(service, CatalogProvider::Github, std::move(linked->identity.login),
                                std::move(secret));
}

Result<CatalogView> save_connected_account(CatalogService& service, CatalogProvider provider, std::string label,
                                           Secret secret) {
  // The secret is not moved here because the failure path still needs it to end the session.
  if (auto added = add_account(*service.state, std::move(label), provider, secret); !added) {
    // The result is ignored so that the caller sees why saving failed, not how the disconnect
    // went.
    if (std::holds_alternative<GithubOfficialSecret>(secret)) (void)disconnect_account(service, secret);
    return std::unexpected(std::move(added.error()));
  }
  return profile_view(service);
}

bool disconnect_account(const CatalogService& service, const Secret& secret) {
  if (const auto* official = std::get_if<GithubOfficialSecret>(&secret)) {
    // Fails when the account's origin no longer matches the configured broker; the token is then
    // not sent.
    auto client = stored_broker(service, official->origin);
    if (!client) return false;
    auto receipt = broker::post_disconnect(*client, official->token);
    return receipt && receipt->ok;
  }
  if (const auto* hosted = std::get_if<OfficialMcpSecret>(&secret)) {
    try {
      auto revoked = oauth::revoke_tokens(hosted->grant);
      // True needs both an answer and a positive one; an exception counts as unconfirmed, so
      // callers need no handler for it.
      return revoked && *revoked;
    } catch (...) {
      return false;
    }
  }
  return false;  // a legacy GitHub App token has no session to end
}

}  // namespace tarn::bots::bot_catalog
