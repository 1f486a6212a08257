#pragma once
// Cuts the long strings out of a DevTools message before it is read. A page
// can log lines of megabytes, and the host passes on a thousand of them a
// second; reading each whole only to keep its first thousand characters
// would keep the host busy with nothing else.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_browser_host {

/// `text` with every string value of more than `keep` characters (code
/// points) cut after its first `keep + 1`, so whoever reads it still sees
/// that it was longer. Object keys and shorter strings stay whole, and
/// nothing is cut inside an escape or a character, so valid JSON stays valid.
std::string cut_long_strings(std::string_view text, std::size_t keep);

}  // namespace tarn_browser_host
