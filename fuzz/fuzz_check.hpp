#pragma once
// The targets' property checks: a broken property is a crash the engine
// keeps, with the reason on stderr.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarn_fuzz {

/// Aborts with `what` when `holds` is false.
inline void check(bool holds, std::string_view what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

}  // namespace tarn_fuzz
