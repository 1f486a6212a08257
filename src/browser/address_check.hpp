#pragma once
// The one check for an address that reaches a browser page from outside: the
// address bar, the page commands, an agent's navigation and port previews.

#include <optional>
#include <string>
#include <string_view>

namespace tarn::browser {

/// The web address in `text` in its normal form ("about:blank" unchanged; a bare
/// host gets "http://" for the local machine and "https://" otherwise), or
/// nothing when it is no http or https address; the caller then fails with
/// the invalid-address browser error. Pure, callable from any thread.
std::optional<std::string> check_address(std::string_view text);

}  // namespace tarn::browser
