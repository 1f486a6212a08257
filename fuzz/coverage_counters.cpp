// Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc: each
// call site hashes into a slot of libFuzzer's extra counters, paired with the
// previous site so that edges, not just blocks, count as new coverage.

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 16;

__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t counters[kSlots];

thread_local std::uintptr_t previous = 0;

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t site = ((pc ^ (pc >> 17)) * 0x9E3779B97F4A7C15ull) >> 48;
  counters[(site ^ previous) & (kSlots - 1)]++;
  previous = site >> 1;
}

// g++ also reports floating-point comparisons, which libFuzzer has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
