#pragma once
// The one check for an address that reaches a browser page from outside: the
// address bar, the page commands, an agent's navigation and port previews.

#include <expected>
#include <string>
#include <string_view>

#include "browser/browser_error.hpp"

namespace tarn::browser {

/// The web address in `text` in its normal form ("about:blank" unchanged; a bare
/// host gets "http://" for the local machine and "https://" otherwise), or
/// the invalid-address browser error when it is no http or https address.
/// Pure, callable from any thread.
std::expected<std::string, BrowserError> check_address(std::string_view text);

}  // namespace tarn::browser
