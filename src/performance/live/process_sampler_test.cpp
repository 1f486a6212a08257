/*
 * Checks the sampler against small proc folders written to a temporary directory, and once against
 * the real /proc. FakeProc writes the stat, status and smaps_rollup files of a process, and the
 * tests add host files or broken records by hand. Most then call sample_processes_in with 10 as
 * the program's pid, which also works without a process 10 when only host figures matter.
 */
#include "performance/live/process_sampler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <limits>
#include <string>

#include "support/temp_env.hpp"

namespace tarn::performance::live {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// A /proc of our own making: stat lines with the fields the sampler reads.
struct FakeProc {
  fs::path root = test_support::make_temp_dir("proc");

  // Each process gets 11 CPU ticks, so expected sums are multiples of 11. Passing nullopt for
  // `rss` writes no status file.
  void process(std::uint32_t pid, std::uint32_t parent, std::string_view command, std::uint64_t start = 100,
               std::optional<std::uint64_t> rss = 1000) {
    const fs::path folder = root / std::to_string(pid);
    fs::create_directories(folder);
    // Fields 3 to 22: state, ppid, then zeros with utime 5 and stime 6 at 14 and 15, starttime at 22.
    std::string rest = "S " + std::to_string(parent);
    // State and parent are fields 3 and 4, so these 18 make up the 20 words read_stat asks for.
    for (int field = 5; field <= 22; ++field) {
      rest += " " + std::string(field == 14 ? "5" : field == 15 ? "6" : field == 22 ? std::to_string(start) : "0");
    }
    write_file(folder / "stat", std::to_string(pid) + " (" + std::string(command) + ") " + rest + " 0 0\n");
    if (rss) write_file(folder / "status", "Name:\tx\nVmRSS:\t  " + std::to_string(*rss) + " kB\n");
    // The keys around "Pss" begin with the same letters, so a match by prefix would give 9 or 8
    // instead of 70.
    write_file(folder / "smaps_rollup", "Pss_Anon: 9 kB\nPss:  70 kB\nPss_File: 8 kB\n");
  }
};

// The tree is 10 with children 11 and 12, and 13 below 11. Process 99 has another parent and must
// not appear.
TEST(ProcessSampler, WalksTheTreeBreadthFirstFromTheProgramItself) {
  FakeProc proc;
  proc.process(10, 1, "tarn-ide");
  proc.process(11, 10, "WebKitWebProces");
  proc.process(12, 10, "we) (ird");
  proc.process(13, 11, "claude", 100, std::nullopt);
  proc.process(99, 1, "elsewhere");
  // A folder whose name is not a number is passed over.
  fs::create_directories(proc.root / "self");
  // Without a ")" the record is refused, so 14 is absent as well.
  write_file(proc.root / "14" / "stat", "14 (broken 10");

  const auto sample = sample_processes_in(proc.root, 10, false, std::nullopt);
  ASSERT_EQ(sample.processes.size(), 4u);
  EXPECT_EQ(sample.processes[0].pid, 10u);
  EXPECT_EQ(sample.processes[0].kind, "tarn");
  // The grandchild comes last in a breadth-first walk. The order of 11 and 12 follows the
  // directory listing, so the test looks 12 up by its pid.
  EXPECT_EQ(sample.processes[3].pid, 13u);
  EXPECT_EQ(sample.processes[3].kind, "claude");
  EXPECT_FALSE(sample.processes[3].rss_kib);
  // A name holding ") (" is cut at the last ")", so the numbers still line up.
  const auto& odd = sample.processes[1].pid == 12 ? sample.processes[1] : sample.processes[2];
  EXPECT_EQ(odd.kind, "other");
  EXPECT_EQ(odd.parent_pid, 10u);
  // User time 5 plus system time 6.
  EXPECT_EQ(odd.cpu_ticks, 11u);
  EXPECT_EQ(odd.rss_kib, 1000u);
  // Pss files exist for all of them, but were not asked for.
  for (const auto& process : sample.processes) EXPECT_FALSE(process.pss_kib);
  EXPECT_FALSE(sample.processes_truncated);

  const auto with_pss = sample_processes_in(proc.root, 10, true, std::nullopt);
  EXPECT_EQ(with_pss.processes[0].pss_kib, 70u);

  const auto summary = summarize_sample(sample);
  EXPECT_EQ(summary.desktop_processes, 4u);
  // Four processes with 11 ticks each.
  EXPECT_EQ(summary.desktop_cpu_ticks, 44u);
  // Three times 1000, as 13 has no resident size and adds 0.
  EXPECT_EQ(summary.desktop_rss_kib, 3000u);
  EXPECT_EQ(summary.webview_cpu_ticks, 11u);
  EXPECT_EQ(summary.webview_rss_kib, 1000u);
}

TEST(ProcessSampler, LeavesOutTheTerminalDaemonOnlyWhenItsIdentityMatches) {
  FakeProc proc;
  proc.process(10, 1, "tarn-ide");
  proc.process(20, 10, "tarn-pty-daemon", 555);
  proc.process(21, 20, "bash");
  struct Case {
    std::optional<DaemonIdentity> identity;
    bool excluded;
  };
  // The daemon is left out only when pid and start time both match. A start time off by one, none
  // at all, or no identity keeps it in the tree.
  for (const auto& c : {Case{DaemonIdentity{20, 555}, true}, Case{DaemonIdentity{20, 556}, false},
                        Case{DaemonIdentity{20, std::nullopt}, false}, Case{std::nullopt, false}}) {
    const auto sample = sample_processes_in(proc.root, 10, false, c.identity);
    EXPECT_EQ(sample.daemon_subtree_excluded, c.excluded);
    // With the daemon gone its child 21 goes too, leaving just the program; otherwise all three
    // are listed.
    EXPECT_EQ(sample.processes.size(), c.excluded ? 1u : 3u);
  }
}

TEST(ProcessSampler, StopsAt256Processes) {
  // With the program itself that makes 301 and 256 processes. The second fills the limit exactly
  // and is not truncated.
  for (const auto& [children, truncated] : {std::pair{300, true}, std::pair{255, false}}) {
    FakeProc proc;
    proc.process(10, 1, "tarn-ide");
    for (int i = 0; i < children; ++i) proc.process(static_cast<std::uint32_t>(1000 + i), 10, "bash");
    const auto sample = sample_processes_in(proc.root, 10, false, std::nullopt);
    ASSERT_EQ(sample.processes.size(), 256u);
    EXPECT_EQ(sample.processes.front().pid, 10u);
    EXPECT_EQ(sample.processes_truncated, truncated) << children;
  }
}

TEST(ProcessSampler, ReadsTheHostCpuLineStrictly) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> total, idle, iowait;
  };
  const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  // Three numbers are too few, four give no iowait, and six sum to 21. A word that is no number, a
  // line for a single core, or a sum past the 64-bit range leaves all three figures unset.
  for (const auto& c : {Case{"cpu  1 2 3\n", {}, {}, {}}, Case{"cpu  1 2 3 4\n", 10, 4, {}},
                        Case{"cpu  1 2 3 4 5 6\r\ncpu0 1\n", 21, 4, 5}, Case{"cpu  1 x 3 4\n", {}, {}, {}},
                        Case{"cpu0 1 2 3 4\n", {}, {}, {}}, Case{"cpu " + max + " 1 1 1\n", {}, {}, {}}}) {
    FakeProc proc;
    write_file(proc.root / "stat", c.line);
    // There is no process 10 here, which shows that the host figures do not need a process tree.
    const auto sample = sample_processes_in(proc.root, 10, false, std::nullopt);
    EXPECT_EQ(sample.cpu_total_ticks, c.total) << c.line;
    EXPECT_EQ(sample.cpu_idle_ticks, c.idle) << c.line;
    EXPECT_EQ(sample.cpu_iowait_ticks, c.iowait) << c.line;
  }
}

TEST(ProcessSampler, ReadsPressureTotalsAndWantedKeysOnly) {
  FakeProc proc;
  fs::create_directories(proc.root / "pressure");
  write_file(proc.root / "pressure" / "cpu", "some avg10=0.00 avg60=0.00 avg300=0.00 total=250\nfull total=9\n");
  // The "full" line is skipped, and the empty total on the "some" line gives none instead of 0.
  write_file(proc.root / "pressure" / "io", "full total=9\nsome avg10=0.00 total=\n");
  // The plus sign before 40 is accepted, "x" is no number, and "Other" is not among the wanted
  // keys.
  write_file(proc.root / "meminfo", "MemTotal: 100 kB\nMemAvailable:  +40 kB\nSwapFree: x kB\nOther: 3\n");
  EXPECT_EQ(read_pressure(proc.root, "cpu"), (std::pair<std::string, std::uint64_t>{"cpu", 250}));
  EXPECT_EQ(read_pressure(proc.root, "io"), std::nullopt);
  EXPECT_EQ(read_pressure(proc.root, "memory"), std::nullopt);
  const auto sample = sample_processes_in(proc.root, 10, false, std::nullopt);
  EXPECT_EQ(sample.memory_kib, (std::map<std::string, std::uint64_t>{{"MemAvailable", 40}, {"MemTotal", 100}}));
  EXPECT_EQ(summarize_sample(sample).host_mem_available_kib, 40u);
  // Only cpu gives a reading: io has no usable total and memory has no file.
  EXPECT_EQ(sample.pressure_total_us.size(), 1u);
  static constexpr std::array<std::string_view, 1> kPss{"Pss"};
  proc.process(10, 1, "tarn-ide");
  EXPECT_EQ(read_key_values(proc.root / "10" / "smaps_rollup", kPss), (std::map<std::string, std::uint64_t>{{"Pss", 70}}));
  EXPECT_TRUE(read_key_values(proc.root / "missing", kPss).empty());
}

TEST(ProcessSampler, KindsComeFromTheWholeCommandName) {
  // "WebKitGPUProces" resembles two known names and "Claude" differs from one by case alone; both
  // must fall to "other".
  for (const auto& [command, kind] : std::vector<std::pair<std::string, std::string>>{
           {"codex", "codex"},
           {"opencode.exe", "opencode"},
           {"WebKitNetworkPr", "webview_network"},
           {"WebKitGPUProces", "other"},
           {"tarn-browser-ho", "browser_host"},
           {"Claude", "other"}}) {
    EXPECT_EQ(process_kind(command), kind) << command;
  }
}

TEST(ProcessSampler, SumsSaturate) {
  LinuxSample sample;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The CPU sum would be max + 2 and wrap to 1 without the cap. The second process has no resident
  // size and adds 0.
  sample.processes = {{.kind = "webview", .cpu_ticks = max, .rss_kib = max}, {.kind = "webview", .cpu_ticks = 2}};
  const auto summary = summarize_sample(sample);
  EXPECT_EQ(summary.desktop_cpu_ticks, max);
  EXPECT_EQ(summary.webview_rss_kib, max);
}

// Needs a Linux /proc that shows this process its own files.
TEST(ProcessSampler, FindsThisProgramInTheRealProc) {
  const auto sample = sample_processes(true, std::nullopt);
  ASSERT_FALSE(sample.processes.empty());
  EXPECT_EQ(sample.processes.front().pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(sample.processes.front().rss_kib);
  EXPECT_TRUE(sample.cpu_total_ticks);
  EXPECT_TRUE(sample.memory_kib.contains("MemTotal"));
}

}  // namespace
}  // namespace tarn::performance::live
