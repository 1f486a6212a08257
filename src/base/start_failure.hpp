#pragma once
// Why a desktop start ends without running: said on standard error and in the
// log, so a start that ends by itself never ends silently.

#include <string_view>

namespace tarn {

/// Writes "tarn: <reason>" to standard error and an error line to the home
/// folder's log, opening that log when it is not open yet. Standard error
/// alone when the home folder is unknown or its log cannot be opened.
void report_start_failure(std::string_view reason);

}  // namespace tarn
