#pragma once
// The host's enrollment "headless-profile.json": which bots it runs, each
// under which owner id, and the host's own identity. Read again on every pass
// and every run, so an administrator's edit takes effect without a restart.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bots/headless/host_error.hpp"
#include "bots/model/host_records.hpp"

namespace tarn::bots::trigger_headless {

inline constexpr std::string_view kEnrollmentFile = "headless-profile.json";
inline constexpr std::size_t kMaxEnrolledBots = 24;

using HostId = std::array<std::uint8_t, 16>;

/// The id in 32 lowercase hexadecimal digits, not all zero; none for any other spelling.
std::optional<HostId> parse_canonical_id(std::string_view text);

/// The private enrollment of `profile`, version 1, 1 to 24 bots with valid
/// ids, canonical instance and owner ids; else NotEnrolled.
HostResult<Enrollment> load_host_profile(const std::filesystem::path& profile, uid_t uid);

/// Whether the enrollment, read again, still carries `instance` and lists
/// `bot` with exactly `owner`. The enrollment's own failure is returned.
HostResult<void> check_enrolled(const std::filesystem::path& profile, uid_t uid, std::string_view instance,
                                std::string_view bot, std::string_view owner);

}  // namespace tarn::bots::trigger_headless
