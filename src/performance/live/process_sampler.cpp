/*
 * Turns the text files below a proc directory into one LinuxSample, and a LinuxSample into the
 * totals of a LinuxSummary. sample_processes_in first reads the stat file of each numbered folder
 * and groups the records by parent, then walks outward from own_pid, reading memory files just for
 * the processes it reaches. Pressure, host CPU and memory figures follow the walk and do not
 * depend on it. The small parsers hand back string views into the text they were given, so each
 * caller keeps that text in a local while it uses them. A figure that does not parse stays unset
 * in its optional or absent from its map.
 */
#include "performance/live/process_sampler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <limits>
#include <system_error>
#include <vector>

namespace tarn::performance::live {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

// A /proc file whole; none when it cannot be opened. A process that ends
// while its file is read ends the text (ESRCH) instead of failing.
std::optional<std::string> read_proc_file(const fs::path& file) {
  // O_CLOEXEC keeps the descriptor from passing to a program that another thread starts meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // read gives 0 at the end and -1 on failure, and both end the loop with the text gathered so
  // far. The loop goes on after a short read, since one call need not return the whole file.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// Folds a file that cannot be opened into empty text, which the callers' parsers then treat as
// holding nothing.
std::string read_text(const fs::path& file) { return read_proc_file(file).value_or(std::string()); }

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is compared too: "40kB"
  // would yield 40 with two characters left over and is refused. A number too large for the type
  // sets the error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional leading plus sign, then decimal digits only.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A lone "+" has become empty by now, and "+-5" starts with a minus, so both are refused.
  if (text.empty() || text.front() == '-') return std::nullopt;
  return parse_number<std::uint64_t>(text);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The words are views into `text`, which must outlive them. Any run of whitespace is one
// separator, and blank text gives an empty vector.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing whitespace brings a last pass with i equal to start; this check keeps it from
    // adding an empty word.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Lines split at each line feed, a carriage return before it dropped.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The carriage return goes only when a line feed followed it; a last line without a line feed
    // keeps its own.
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    // Text ending in a line feed is empty after this step, so "a\n" gives one line, while a blank
    // line in the middle still gives an empty view.
    text.remove_prefix(end + 1);
  }
  return out;
}

// Comparing a with kMost - b finds the overflow before it happens; the subtraction itself cannot
// wrap.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMost - b ? kMost : a + b; }


// Gives none for a process that has ended or whose record is malformed. The words after the
// command start at field 3 of the stat line, so a field's index is its number minus 3: the parent
// (4) is at 1, user and system time (14, 15) at 11 and 12, the start time (22) at 19.
std::optional<ProcessSample> read_stat(const fs::path& proc, std::uint32_t pid) {
  const std::string text = read_text(proc / std::to_string(pid) / "stat");
  // The command may hold spaces and parentheses of its own, so it runs from the first "(" to the
  // last ")". Splitting the whole line at spaces would shift the later fields.
  const auto close = text.rfind(')');
  if (text.empty() || close == std::string::npos) return std::nullopt;
  const auto open = std::string_view(text).substr(0, close).find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const auto fields = words(std::string_view(text).substr(close + 1));
  // The highest index used below is 19, hence at least 20 words.
  if (fields.size() < 20) return std::nullopt;
  const auto parent = parse_number<std::uint32_t>(fields[1]);
  const auto start = parse_number<std::uint64_t>(fields[19]);
  const auto user = parse_number<std::uint64_t>(fields[11]);
  const auto system = parse_number<std::uint64_t>(fields[12]);
  // One bad number drops the whole record. The walk reaches children through their parent, so the
  // descendants of a dropped process are missing from the sample as well.
  if (!parent || !start || !user || !system || *user > kMost - *system) return std::nullopt;
  ProcessSample sample;
  sample.pid = pid;
  sample.parent_pid = *parent;
  sample.kind = process_kind(std::string_view(text).substr(open + 1, close - open - 1));
  sample.start_ticks = *start;
  sample.cpu_ticks = *user + *system;
  return sample;
}

// Writes to `sample` after all checks have passed, so a bad line leaves all three CPU figures as
// they were.
void read_host_cpu(const fs::path& proc, LinuxSample& sample) {
  const std::string text = read_text(proc / "stat");
  const auto all = lines(text);
  // The space after "cpu" tells the line for the whole host from those of single cores such as
  // "cpu0".
  if (all.empty() || !all.front().starts_with("cpu ")) return;
  std::vector<std::uint64_t> numbers;
  for (const auto word : words(all.front().substr(4))) {
    auto number = parse_u64(word);
    // Skipping a bad word would move the later numbers to wrong positions, so the line is given up
    // instead.
    if (!number) return;
    numbers.push_back(*number);
  }
  if (numbers.size() < 4) return;
  std::uint64_t total = 0;
  for (const auto n : numbers) {
    // A total that would overflow is dropped here, not capped as in add.
    if (total > kMost - n) return;
    total += n;
  }
  sample.cpu_total_ticks = total;
  // Idle time is the fourth number and iowait the fifth, which may be absent. "cpu  1 2 3 4 5 6"
  // gives total 21, idle 4 and iowait 5.
  sample.cpu_idle_ticks = numbers[3];
  if (numbers.size() > 4) sample.cpu_iowait_ticks = numbers[4];
}

}  // namespace

// The whole name must match, case included. A name longer than the kernel's limit has to stand in
// the table in its cut form, as "WebKitWebProces" does; the full name would not match.
std::string process_kind(std::string_view command) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kKinds{{
      {"codex", "codex"},
      {"claude", "claude"},
      {"opencode", "opencode"},
      {"opencode.exe", "opencode"},
      {"tarn-ide", "tarn"},
      {"WebKitWebProces", "webview"},
      {"WebKitNetworkPr", "webview_network"},
      {"tarn-browser-ho", "browser_host"},
      {"tarn-pty-daemon", "terminal_daemon"},
  }};
  for (const auto& [name, kind] : kKinds) {
    if (command == name) return std::string(kind);
  }
  return "other";
}

std::map<std::string, std::uint64_t> read_key_values(const fs::path& file, std::span<const std::string_view> keys) {
  std::map<std::string, std::uint64_t> found;
  const std::string text = read_text(file);
  for (const auto line : lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = line.substr(0, colon);
    // The whole key is compared, so asking for "Pss" does not pick up "Pss_Anon".
    if (std::ranges::find(keys, key) == keys.end()) continue;
    const auto values = words(line.substr(colon + 1));
    if (values.empty()) continue;
    // Just the first word after the colon counts, so a unit is ignored: "VmRSS:  1000 kB" gives
    // 1000. A value that does not parse leaves the key out, and a later line with the same key
    // overwrites an earlier one.
    if (auto number = parse_u64(values.front())) found[std::string(key)] = *number;
  }
  return found;
}

std::optional<std::pair<std::string, std::uint64_t>> read_pressure(const fs::path& proc, std::string_view resource) {
  const auto text = read_proc_file(proc / "pressure" / resource);
  if (!text) return std::nullopt;
  for (const auto line : lines(*text)) {
    if (!line.starts_with("some ")) continue;
    for (const auto word : words(line.substr(5))) {
      if (!word.starts_with("total=")) continue;
      auto total = parse_u64(word.substr(6));
      // The first "some " line decides: with a missing or unreadable total the result is none, and
      // later lines are not tried.
      if (!total) return std::nullopt;
      return std::pair{std::string(resource), *total};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

LinuxSample sample_processes_in(const fs::path& proc, std::uint32_t own_pid, bool read_pss,
                                const std::optional<DaemonIdentity>& daemon) {
  LinuxSample sample;
  std::optional<ProcessSample> root;
  // The directory listing has no useful order, so a child may come before its parent. All records
  // are therefore grouped by parent pid before the walk starts.
  std::map<std::uint32_t, std::vector<ProcessSample>> children;
  std::error_code error;
  // The error_code forms do not throw on a filesystem error. A folder that cannot be opened gives
  // no passes, and a failure midway ends the listing with the records found so far.
  for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    const auto pid = parse_number<std::uint32_t>(it->path().filename().native());
    if (!pid) continue;
    auto process = read_stat(proc, *pid);
    if (!process) continue;
    if (*pid == own_pid) {
      // The program itself is kept out of `children`, as it is where the walk begins. If it is not
      // found, the queue stays empty and the sample holds host figures alone.
      root = std::move(*process);
    } else {
      children[process->parent_pid].push_back(std::move(*process));
    }
  }
  // First in, first out makes the walk breadth-first, so the processes nearest the root are the
  // ones kept when the limit cuts it short.
  std::deque<ProcessSample> queue;
  if (root) queue.push_back(std::move(*root));
  // A pid can be reused after its process ends, so an identity without a start time is not enough
  // to leave anything out.
  const bool identity_usable = daemon && daemon->start_ticks;
  static constexpr std::array<std::string_view, 1> kRss{"VmRSS"};
  static constexpr std::array<std::string_view, 1> kPss{"Pss"};
  while (!queue.empty()) {
    ProcessSample process = std::move(queue.front());
    queue.pop_front();
    // The daemon's sessions are counted by the daemon itself, not in the desktop's tree.
    if (identity_usable && process.pid != own_pid && process.pid == daemon->pid &&
        process.start_ticks == *daemon->start_ticks) {
      sample.daemon_subtree_excluded = true;
      // Skipping the daemon here also leaves its group in `children` unqueued, so its whole
      // subtree stays out.
      continue;
    }
    const fs::path folder = proc / std::to_string(process.pid);
    // The process may have ended since its stat file was read; rss_kib then stays unset and the
    // process is still listed.
    if (auto rss = read_key_values(folder / "status", kRss); rss.contains("VmRSS")) process.rss_kib = rss["VmRSS"];
    if (read_pss) {
      if (auto pss = read_key_values(folder / "smaps_rollup", kPss); pss.contains("Pss")) process.pss_kib = pss["Pss"];
    }
    if (auto found = children.find(process.pid); found != children.end()) {
      for (auto& child : found->second) queue.push_back(std::move(child));
      // The records of this group have been moved from, so it is removed.
      children.erase(found);
    }
    sample.processes.push_back(std::move(process));
    // Checked after the children were queued, so what is left in the queue shows whether anything
    // was cut: a root with 255 children fills the list and leaves none, one with 300 leaves 45.
    if (sample.processes.size() == kMostProcesses) break;
  }
  sample.processes_truncated = !queue.empty();
  for (const std::string_view resource : {"cpu", "memory", "io"}) {
    if (auto pressure = read_pressure(proc, resource)) sample.pressure_total_us.insert(std::move(*pressure));
  }
  read_host_cpu(proc, sample);
  static constexpr std::array<std::string_view, 4> kMemory{"MemAvailable", "MemTotal", "SwapTotal", "SwapFree"};
  sample.memory_kib = read_key_values(proc / "meminfo", kMemory);
  return sample;
}

LinuxSample sample_processes(bool read_pss, const std::optional<DaemonIdentity>& daemon) {
  return sample_processes_in("/proc", static_cast<std::uint32_t>(::getpid()), read_pss, daemon);
}

LinuxSummary summarize_sample(const LinuxSample& sample) {
  LinuxSummary summary;
  summary.host_cpu_total_ticks = sample.cpu_total_ticks;
  summary.host_cpu_idle_ticks = sample.cpu_idle_ticks;
  summary.host_cpu_iowait_ticks = sample.cpu_iowait_ticks;
  // A missing key leaves the summary's field at its default.
  if (auto available = sample.memory_kib.find("MemAvailable"); available != sample.memory_kib.end()) {
    summary.host_mem_available_kib = available->second;
  }
  summary.desktop_processes = sample.processes.size();
  for (const auto& process : sample.processes) {
    // A process without a resident size adds 0 here but still counts in the number of processes
    // and the CPU time.
    const std::uint64_t rss = process.rss_kib.value_or(0);
    summary.desktop_cpu_ticks = add(summary.desktop_cpu_ticks, process.cpu_ticks);
    summary.desktop_rss_kib = add(summary.desktop_rss_kib, rss);
    // The webview totals are a part of the desktop totals, not an addition to them.
    if (process.kind == "webview" || process.kind == "webview_network") {
      summary.webview_cpu_ticks = add(summary.webview_cpu_ticks, process.cpu_ticks);
      summary.webview_rss_kib = add(summary.webview_rss_kib, rss);
    }
  }
  summary.processes_truncated = sample.processes_truncated;
  return summary;
}

}  // namespace tarn::performance::live
