#pragma once
// The connector catalogue's one shared object: the settings state, the
// sign-ins that are open, and the locks that keep sign-ins, refreshes and
// account removals from overlapping. Built once at start-up.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/runtime.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/oauth_callback_responder.hpp"
#include "bots/model/catalog_requests.hpp"
#include "github/broker_client.hpp"

namespace tarn::bots::bot_catalog {

/// Every sign-in of the settings screen is opened by the profile.
inline constexpr std::string_view kProfileOwner = "profile";

/// What finishing a GitHub sign-in needs; the attempt and proof stay in memory only.
struct GitHubAttempt {
  std::string attempt_id;
  std::string proof;
  tarn_github::broker_client::BrokerClient broker;
  std::string broker_address;
};

/// Where the background task of a Linear or Sentry sign-in leaves its outcome.
class OutcomeSlot {
 public:
  void deliver(SignInOutcome outcome);
  /// The task ended; a slot closed without a value never gets one.
  void close();
  /// None while the task still runs; a closed, empty slot answers its failure.
  std::optional<SignInOutcome> take();

 private:
  std::mutex mutex_;
  std::optional<SignInOutcome> value_;
  bool closed_ = false;
};

/// One open sign-in; dropping it stops its background task.
struct OpenSignIn {
  std::string owner{kProfileOwner};
  CatalogProvider provider = CatalogProvider::Github;
  CatalogPrompt prompt;
  std::optional<GitHubAttempt> attempt;
  std::shared_ptr<OutcomeSlot> outcome;
  std::optional<CallbackWait> task;
};

inline constexpr std::size_t kMaxOpenSignIns = 6;

struct CatalogService {
  CatalogService(std::shared_ptr<CatalogState> settings, Runtime& runtime,
                 tarn_github::broker_client::BrokerPlatform broker_platform)
      : state(std::move(settings)), runtime(runtime), platform(std::move(broker_platform)) {}
  CatalogService(const CatalogService&) = delete;
  CatalogService& operator=(const CatalogService&) = delete;

  std::shared_ptr<CatalogState> state;
  Runtime& runtime;  // runs the background tasks of Linear and Sentry sign-ins
  tarn_github::broker_client::BrokerPlatform platform;

  std::mutex pending_lock;  // held only for lookups, removals and insertions
  std::map<std::string, OpenSignIn, std::less<>> pending;
  std::mutex sign_in_lock;  // Start and FinishGitHub, one at a time

  /// Told after a request changed grants, so webhook connections that rely on
  /// them are looked at again; unset while no connections store is running.
  std::function<void()> grants_changed;
};

}  // namespace tarn::bots::bot_catalog

namespace tarn::bots::bot_catalog {

inline constexpr std::string_view kSignInIncomplete = "Provider sign-in did not complete.";
inline constexpr std::string_view kBrokerUnavailable = "The Tarn GitHub service is unavailable. Try again in a moment.";

/// Whose catalogue a request answers: the profile's, or one bot's by its
/// owner key (none for a bot that has no identity yet, so holds no grant).
struct Viewer {
  bool bot = false;
  std::optional<std::string> owner;
};

/// The catalogue from the saved settings: no prompt, no repositories, nothing revoked.
Result<CatalogView> catalog_view(const CatalogService& service, const Viewer& viewer);

/// The configured official broker, none when no usable address is configured.
std::optional<tarn_github::broker_client::BrokerClient> official_broker(const CatalogService& service);

/// The configured broker when a connection stored with `origin` still belongs to it.
Result<tarn_github::broker_client::BrokerClient> stored_broker(const CatalogService& service, std::string_view origin);

/// The user's repository identifier "installation:repository", each an
/// unsigned 64-bit decimal number that may carry a leading "+".
Result<RepositoryPair> parse_repository_id(std::string_view text);

}  // namespace tarn::bots::bot_catalog
