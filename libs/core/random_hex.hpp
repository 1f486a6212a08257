#pragma once
// Random names and secrets from the kernel's pool, as lowercase hexadecimal.

#include <cstddef>
#include <string>

namespace tarn_core {

/// `bytes` random bytes as 2 * `bytes` lowercase hexadecimal digits; empty
/// when the kernel gives no randomness.
std::string random_hex(std::size_t bytes);

}  // namespace tarn_core
