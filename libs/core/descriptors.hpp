#pragma once
// The process's file descriptors as a resource: its limit.

#include <cstddef>

namespace tarn_core::descriptors {

/// Raises this process's soft limit on open descriptors to its hard limit;
/// the soft limit it has now. A refusal leaves the limit as it was.
std::size_t raise_soft_limit();

}  // namespace tarn_core::descriptors
