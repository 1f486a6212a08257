// What a host's installer printed: the path reader answers a clean absolute
// path to the executable or one of its two failure sentences, never more.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "remote/server_install.hpp"

using tarn_fuzz::check;
using Kind = tarn::remote::server_connection::ServerInstallOutcome::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto outcome = tarn::remote::server_connection::read_installed_path(output);
  if (outcome.kind == Kind::ServerPath) {
    check(outcome.text.starts_with('/') && outcome.text.ends_with("/tarn-server"), "an absolute path to the server");
    check(output.starts_with(outcome.text), "the path is what was printed");
    for (char c : outcome.text) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control character");
  } else {
    check(outcome.kind == Kind::ServerFailure, "a bad path is a failure");
    check(outcome.text == "Tarn Server returned an invalid path." ||
              outcome.text == "Tarn Server returned an invalid path. Check that the SSH login shell is quiet.",
          "one of the two sentences");
  }
  return 0;
}
