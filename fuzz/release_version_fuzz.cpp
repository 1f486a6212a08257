// Two release versions from an update manifest, on any bytes split at the
// first newline: reading never fails loudly, a read version reads back from
// its own text the same, and the order is a total order (antisymmetric and
// reflexive).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "updates/release_version.hpp"

using tarn::updates::compare_release_versions;
using tarn::updates::parse_release_version;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\n');
  const std::string_view first = text.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  auto a = parse_release_version(first);
  auto b = parse_release_version(second);
  if (a) {
    auto again = parse_release_version(a->text);
    check(again && compare_release_versions(*again, *a) == std::strong_ordering::equal,
          "a version reads back from its own text");
    check(compare_release_versions(*a, *a) == std::strong_ordering::equal, "a version equals itself");
  }
  if (a && b) {
    const auto ab = compare_release_versions(*a, *b);
    const auto ba = compare_release_versions(*b, *a);
    check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the order is antisymmetric");
  }
  return 0;
}
