#pragma once
// Form bodies of the sign-in services (application/x-www-form-urlencoded).

#include <string>
#include <utility>
#include <vector>

namespace tarn_core {

using FormPairs = std::vector<std::pair<std::string, std::string>>;
/// The pairs in their order, spaces as "+", all but letters, digits and
/// "*-._" percent-encoded.
std::string form_encode(const FormPairs& pairs);

}  // namespace tarn_core
