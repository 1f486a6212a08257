/*
 * Tells from /proc what runs in the foreground of a shell's terminal, and whether the shell has
 * unread input or children. Both calls begin with the shell's stat line: `read` follows the
 * foreground group to its leader's command line, and `shell_state` uses the terminal number to
 * make sure it asks the right device. Nothing is kept between calls except the pid and its path.
 * Processes can end between two reads, so a file that is gone reads as empty text and turns into
 * an empty answer or a skipped entry.
 */
#include "agents/foreground_reader.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tarn::agents {
namespace {

// Reads to the end of the stream and not by file size, since files in /proc report a size of zero.
// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct StatFields {
  long tty_nr = 0;  // field 7: the controlling terminal
  long tpgid = 0;   // field 8: its foreground process group
};

// Fields 7 and 8 of a stat line; the command name in field 2 may hold spaces.
std::optional<StatFields> terminal_fields(const std::string& stat) {
  // The command name may hold a closing parenthesis itself, so the last one on the line is the one
  // that ends field 2.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  StatFields out;
  // The first word after the name is field 3, the state. For "12 (sh) S 1 12 12 34816 40" the loop
  // reaches 34816 at 7 and 40 at 8.
  for (int i = 3; i <= 8; ++i) {
    if (!(fields >> field)) return std::nullopt;
    try {
      if (i == 7) out.tty_nr = std::stol(field);
      if (i == 8) out.tpgid = std::stol(field);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return out;
}

// Each argument ends in a zero byte, so the last one starts no further, empty argument. Empty
// arguments in between are kept: a, two zero bytes, b and a zero byte give "a", "" and "b".
std::vector<std::string> split_cmdline(const std::string& cmdline) {
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    const auto end = cmdline.find('\0', start);
    argv.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return argv;
}

// Bytes typed to the terminal `tty_nr` names that no program has read yet, read
// through the shell's own standard input when that is this terminal.
std::optional<int> unread_input(const std::string& proc, long tty_nr) {
  std::error_code ec;
  const std::string path = std::filesystem::read_symlink(proc + "/fd/0", ec).string();
  if (ec || !path.starts_with("/dev/pts/")) return std::nullopt;
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. The descriptor
  // only serves to ask for a count; no input is consumed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // stat's field 7 packs the device number as the kernel's new_encode_dev does.
  const auto packed = static_cast<unsigned long>(tty_nr);
  // The minor number is split around the major one. Major 136 and minor 300 pack to 0x10882c:
  // shifting by 8 and masking gives 0x88, which is 136, and 0x2c joined with 0x100 gives 300.
  const unsigned int major = (packed >> 8) & 0xfff;
  const unsigned int minor = (packed & 0xff) | ((packed >> 12) & 0xfff00);
  struct stat info {};
  int count = 0;
  // The shell's standard input may be redirected to a terminal other than its controlling one, so
  // the device opened has to carry the numbers from the stat line before its count is used.
  const bool read = ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && ::major(info.st_rdev) == major &&
                    ::minor(info.st_rdev) == minor && ::ioctl(fd, TIOCINQ, &count) == 0;
  ::close(fd);
  if (!read) return std::nullopt;
  return count;
}

// The processes whose parent is `pid`: from the lists each of its threads
// keeps of the children it started, or, on a kernel without those lists, from
// every process's parent.
std::optional<std::vector<long>> child_pids(const std::string& proc, std::uint32_t pid) {
  std::vector<long> pids;
  std::error_code ec;
  // Tells a shell without children from a kernel without the lists: an empty list still opens and
  // sets this, so the costlier walk through every process is skipped.
  bool listed = false;
  for (std::filesystem::directory_iterator task(proc + "/task", ec), end; !ec && task != end; task.increment(ec)) {
    std::ifstream children(task->path() / "children");
    if (!children) continue;
    listed = true;
    for (long child = 0; children >> child;) pids.push_back(child);
  }
  if (ec) return std::nullopt;
  if (listed) return pids;
  for (std::filesystem::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry->path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    // The words after the name are fields 3 and 4, the state and the parent's pid.
    if (fields >> state >> parent && parent == static_cast<long>(pid)) pids.push_back(std::stol(name));
  }
  if (ec) return std::nullopt;
  return pids;
}

class ProcForegroundReader final : public ForegroundReader {
 public:
  explicit ProcForegroundReader(std::uint32_t pid) : pid_(pid), proc_("/proc/" + std::to_string(pid)) {}

  ForegroundAnswer read() override {
    const auto fields = terminal_fields(read_file(proc_ + "/stat"));
    // A terminal without a foreground group, or a process without a terminal, gives no positive id
    // here, and the answer stays the default one.
    if (!fields || fields->tpgid <= 0) return {};
    // The shell leads its own process group, so its pid as the foreground group means that no
    // other job holds the terminal.
    if (fields->tpgid == static_cast<long>(pid_)) return {ForegroundAnswer::Kind::Shell, {}};
    // A group's id is the pid of its leader. If the leader has ended while other members run on,
    // its command line is empty and the default answer is given.
    const std::string cmdline = read_file("/proc/" + std::to_string(fields->tpgid) + "/cmdline");
    if (cmdline.empty()) return {};
    return {ForegroundAnswer::Kind::CommandLine, split_cmdline(cmdline)};
  }

  // Any part that cannot be learned makes the whole answer empty, so a caller never takes a failed
  // look for a shell with no input and no children.
  std::optional<ShellState> shell_state() override {
    const auto fields = terminal_fields(read_file(proc_ + "/stat"));
    if (!fields) return std::nullopt;
    const auto unread = unread_input(proc_, fields->tty_nr);
    if (!unread) return std::nullopt;
    const auto children = child_pids(proc_, pid_);
    if (!children) return std::nullopt;
    ShellState state;
    state.unread_input = *unread > 0;
    for (const long child : *children) {
      const std::string cmdline = read_file("/proc/" + std::to_string(child) + "/cmdline");
      // A child that has ended but is not yet reaped has an empty command line, and is left out
      // like one that is already gone.
      if (!cmdline.empty()) state.children.push_back(split_cmdline(cmdline));
    }
    return state;
  }

 private:
  std::uint32_t pid_;
  std::string proc_;
};

}  // namespace

std::shared_ptr<ForegroundReader> proc_foreground_reader(std::uint32_t shell_pid) {
  return std::make_shared<ProcForegroundReader>(shell_pid);
}

}  // namespace tarn::agents
