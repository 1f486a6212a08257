#pragma once
// The process's file descriptors as a resource: its limit, the room left under
// it, and the one English text a shortage is reported with.

#include <cstddef>
#include <optional>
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

/// How many more descriptors this process can open under its soft limit;
/// none when /proc cannot tell (0 when not even the count can be opened).
std::optional<std::size_t> room();

}  // namespace tarn_core::descriptors
