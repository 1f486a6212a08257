// A request's recorded outcome as the journal reads it back after a restart:
// whatever the file holds, the reader answers an outcome or a text, and an
// outcome it read is written back in one form that reads the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "server/journal.hpp"

using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto outcome = tarn_server::journal::read_outcome(text);
  if (!outcome) {
    check(!outcome.error().empty(), "a failure has a text");
    return 0;
  }
  const std::string written = tarn_server::journal::outcome_record(*outcome);
  auto back = tarn_server::journal::read_outcome(written);
  check(back.has_value(), "a written record reads");
  check(tarn_server::journal::outcome_record(*back) == written, "a record has one written form");
  return 0;
}
