// The address parser and the address check on any bytes: they never crash,
// a parsed address written out parses back to the same address, and what
// the check accepts is an address it accepts unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser/address_check.hpp"
#include "base/url.hpp"
#include "fuzz_check.hpp"

namespace browser = tarn::browser;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = tarn::parse_url(text)) {
    const std::string href = url->href();
    auto again = tarn::parse_url(href);
    check(again.has_value(), "a written address parses");
    check(again->href() == href, "a written address reads back as the same address");
  } else {
    check(!tarn::url_error_message(url.error()).empty(), "a failure has a message");
  }
  if (auto address = browser::check_address(text)) {
    check(browser::check_address(*address) == address, "an accepted address is accepted unchanged");
  }
  return 0;
}
