#pragma once
// The process's file descriptors as a resource: its limit, the room left under
// it, and the one English text a shortage is reported with.

#include <sys/resource.h>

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

/// Holds the soft limit the first Tarn process that raised its own started
/// with, for Tarn's own processes; child_env_edit takes it out for children.
inline constexpr const char* kChildrenLimitVariable = "TARN_CHILDREN_NOFILE";

/// Raises this process's soft limit on open descriptors to its hard limit;
/// the soft limit it has now. A refusal leaves the limit as it was. The limit
/// it started with goes to kChildrenLimitVariable, unless that is set.
std::size_t raise_soft_limit();

/// The limit a child program should start with when this process raised its
/// own: the soft limit it started with under the current hard one. Programs
/// that watch descriptors with select() break past 1,024, so they must not
/// inherit the raised limit. None when no limit was raised.
std::optional<rlimit> children_limit();

/// How many more descriptors this process can open under its soft limit;
/// none when /proc cannot tell (0 when not even the count can be opened).
std::optional<std::size_t> room();

}  // namespace tarn_core::descriptors
