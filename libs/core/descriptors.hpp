#pragma once
// The process's file descriptors as a resource: its limit, and the one
// English text a shortage is reported with.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_core::descriptors {

/// What a failure for want of descriptors says, wherever it happens.
inline constexpr std::string_view kOutOfDescriptors = "Tarn has run out of file descriptors";

/// True for the errors of a full descriptor table, this process's or the system's.
bool is_shortage(int code);

/// `code`'s English text: kOutOfDescriptors for a shortage, the system's text otherwise.
std::string error_text(int code);

/// Raises this process's soft limit on open descriptors to its hard limit;
/// the soft limit it has now. A refusal leaves the limit as it was.
std::size_t raise_soft_limit();

}  // namespace tarn_core::descriptors
