#pragma once
// The calling thread's errno as an error code: read it right after the call
// that failed, before anything else can change errno.

#include <cerrno>
#include <system_error>

namespace tarn_core {

inline std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace tarn_core
