#pragma once
// What the updater is built with: the key that checks update downloads and
// browser-engine manifests, and where it asks for updates.

#include <string_view>

namespace tarn::shell {

/// Base64 of a minisign public-key file (comment line naming the key id, then
/// the Base64 of "Ed", the 8-byte key id and the Ed25519 key). It is the
/// public half of the deployment's signing key: a deployment replaces it with
/// its own (tarn_updater_keygen makes a pair) and keeps the secret key out of
/// the repository.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0ZDMUE2RTdDQ0JBMDE1QQpSV1JhQWJyTTU2YkJmNytVQXh0dzJFMFVadjc3andhOEdWS0JyN0IyRmxrbU5tOCtsVHFkaEFPeAo=";

/// Signed with the secret key by updater_keygen, so a test can prove the
/// public key above has a matching secret half.
inline constexpr std::string_view kUpdaterKeyCheckMessage = "Tarn updater key check";

/// The deployment's update service. A placeholder origin until the address
/// becomes configurable.
inline constexpr std::string_view kUpdateServiceOrigin = "https://updates.tarn.invalid";
inline constexpr std::string_view kUpdateEndpointPath =
    "/api/update/{{target}}/{{arch}}/{{current_version}}?channel=stable";

}  // namespace tarn::shell
