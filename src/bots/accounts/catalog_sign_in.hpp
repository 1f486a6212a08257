#pragma once
// The account side of the connector catalogue: signing a new account in
// (GitHub through the broker, Linear and Sentry through their hosted OAuth
// sign-in with a loopback callback), saving it, and ending an account's
// session at its provider. Every call blocks on the network; the command
// runs them on the blocking pool.

#include <string>
#include <string_view>

#include "bots/accounts/catalog_service.hpp"
#include "bots/model/catalog_records.hpp"
#include "bots/model/catalog_requests.hpp"

namespace tarn::bots::bot_catalog {

inline constexpr std::string_view kAlreadyConnected = "Disconnect the existing account before signing in again.";
inline constexpr std::string_view kSignInOpen = "Finish or cancel an open sign-in first.";
inline constexpr std::string_view kBrokerNotConfigured = "The official Tarn GitHub service is not configured.";
inline constexpr std::string_view kAddressRefused = "The browser sign-in address was refused.";
inline constexpr std::string_view kSignInExpired = "The sign-in expired. Start it again.";
inline constexpr std::string_view kPasteCode = "Paste the connection code shown in your browser.";

Result<CatalogView> start_sign_in(CatalogService& service, CatalogProvider provider);
Result<CatalogView> poll_sign_in(CatalogService& service, std::string_view flow_id);
Result<CatalogView> cancel_sign_in(CatalogService& service, std::string_view flow_id);
Result<CatalogView> finish_github_sign_in(CatalogService& service, std::string_view flow_id, std::string_view code);

/// Saves the signed-in account and answers the profile's view; a broker
/// session that cannot be kept is ended at the broker.
Result<CatalogView> save_connected_account(CatalogService& service, CatalogProvider provider, std::string label,
                                           Secret secret);

/// Asks the provider to end the account's session: true when it confirmed.
bool disconnect_account(const CatalogService& service, const Secret& secret);

}  // namespace tarn::bots::bot_catalog
