/*
 * Passes sign-in outcomes between threads, builds the catalogue view and parses repository
 * identifiers. A slot takes at most one outcome from its writer, and a reader removes it under the
 * same mutex. The broker lookups read the configured address anew on each call, so the view's
 * readiness flag reflects the configuration at that moment.
 */
#include "bots/accounts/catalog_service.hpp"

#include <charconv>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_list.hpp"

namespace tarn::bots::bot_catalog {
namespace broker = tarn_github::broker_client;

void OutcomeSlot::deliver(SignInOutcome outcome) {
  std::lock_guard lock(mutex_);
  // The first delivery wins; one that comes after a close or another delivery is dropped.
  if (!closed_ && !value_) value_ = std::move(outcome);
  closed_ = true;
}

void OutcomeSlot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<SignInOutcome> OutcomeSlot::take() {
  std::lock_guard lock(mutex_);
  // Handing the value out empties the slot but leaves it closed, so a second take answers
  // kSignInIncomplete.
  if (value_) return std::exchange(value_, std::nullopt);
  if (closed_) return std::unexpected(std::string(kSignInIncomplete));
  return std::nullopt;
}

Result<CatalogView> catalog_view(const CatalogService& service, const Viewer& viewer) {
  // Owner keys are 32 hexadecimal digits, so the empty key matches no grant.
  const std::optional<std::string> owner =
      viewer.bot ? std::optional<std::string>(viewer.owner.value_or("")) : std::nullopt;
  auto accounts = catalog_accounts(*service.state, owner);
  if (!accounts) return std::unexpected(accounts.error());
  return CatalogView{.accounts = std::move(*accounts), .officialGithubReady = official_broker(service).has_value()};
}

std::optional<broker::BrokerClient> official_broker(const CatalogService& service) {
  auto configured = broker::official_broker_base(broker::configured_broker_address(), service.platform);
  // A failed check and an absent address both become none here, so callers cannot tell them apart.
  if (!configured || !*configured) return std::nullopt;
  return std::move(**configured);
}

Result<broker::BrokerClient> stored_broker(const CatalogService& service, std::string_view origin) {
  return broker::check_broker_unchanged(origin, broker::configured_broker_address(), service.platform);
}

namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed: "+12" gives 12, while "++12" fails the
  // digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets the error, and trailing text such as "12x" stops the parse early; both are
  // refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<RepositoryPair> parse_repository_id(std::string_view text) {
  // Splits at the first colon: "12:+34" gives 12 and 34, but "1:2:3" fails because "2:3" is not a
  // number.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(kChooseRepository));
  auto installation = decimal(text.substr(0, colon));
  auto repository = decimal(text.substr(colon + 1));
  if (!installation || !repository) return std::unexpected(std::string(kChooseRepository));
  return RepositoryPair{*installation, *repository};
}

}  // namespace tarn::bots::bot_catalog
