#pragma once
// One sample of the desktop's process tree and of the host, read from /proc.
// The sampler writes nothing and never fails: what cannot be read is left out.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "performance/sample_records.hpp"

namespace tarn::performance::live {

/// The terminal daemon process the last daemon query named.
struct DaemonIdentity {
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start_ticks;
};

inline constexpr std::size_t kMostProcesses = 256;

/// The kind of a process from its kernel command name (15 bytes at most).
std::string process_kind(std::string_view command);

/// The first number of each wanted "key: value" line of a /proc file; empty when unreadable.
std::map<std::string, std::uint64_t> read_key_values(const std::filesystem::path& file,
                                                     std::span<const std::string_view> keys);

/// The "total=" of the first "some " line of the pressure file of `resource`.
std::optional<std::pair<std::string, std::uint64_t>> read_pressure(const std::filesystem::path& proc,
                                                                   std::string_view resource);

/// The tree under `own_pid` and the host figures, all read below `proc`.
LinuxSample sample_processes_in(const std::filesystem::path& proc, std::uint32_t own_pid, bool read_pss,
                                const std::optional<DaemonIdentity>& daemon);

/// The program's own tree and the host, from /proc.
LinuxSample sample_processes(bool read_pss, const std::optional<DaemonIdentity>& daemon);

/// The totals the live stream carries; sums saturate.
LinuxSummary summarize_sample(const LinuxSample& sample);

}  // namespace tarn::performance::live
