/*
 * Joins three views of the proc folder: the socket tables map inodes to ports, descriptor links
 * map processes to inodes, and the stat and cwd entries give a process its parent and folder.
 * list_worktree_ports gathers these and then climbs from each socket's holder through its
 * ancestors until one works inside the worktree. Processes come and go between the reads, so a
 * failed read leaves a gap in the data instead of ending the listing.
 */
#include "server/port_listing.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tarn_server::tunnel {

namespace fs = std::filesystem;

namespace {

// Reads to the end of the stream without asking for a size, since files under /proc usually report
// a size of 0. An empty file gives empty text, not nullopt.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The whole text must be one number that fits T: "12x" fails, and so does hexadecimal "10000" for
// 16 bits. std::from_chars takes no "+", so a single leading one is dropped first.
template <typename T>
std::optional<T> number(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A run of blanks counts as one separator. The views point into the storage of `line`, which must
// outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\v\f\r", at);
    if (at == std::string_view::npos) return fields;
    const std::size_t end = line.find_first_of(" \t\v\f\r", at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return fields;
    at = end;
  }
}

std::optional<std::string> link_target(const fs::path& path) {
  char buffer[4096];
  const ssize_t got = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without reporting it, so a result that fills the buffer is treated
  // as unreadable.
  if (got < 0 || static_cast<std::size_t>(got) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

// The entries of `folder` in the order it lists them.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, such as the fd folder of another user's process, counts as
  // empty.
  if (dir == nullptr) return names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Whether `path` is `root` or lies below it, by whole components.
bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing "/"
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// An empty cwd means the link could not be read; a parent of 0 ends the climb.
struct ProcessRecord {
  std::optional<fs::path> cwd;
  std::uint32_t parent = 0;
};

}  // namespace

void read_listening_sockets(std::string_view table, std::map<std::uint64_t, std::uint16_t>& out) {
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = fields_of(line);
    // State "0A" is a listening socket. The title line drops out here too, because its fourth
    // field is "st".
    if (fields.size() <= 9 || fields[3] != "0A") continue;
    const std::size_t colon = fields[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    // The port is the hexadecimal part after the last colon: "0100007F:0BB8" gives 3000.
    const auto port = number<std::uint16_t>(fields[1].substr(colon + 1), 16);
    const auto inode = number<std::uint64_t>(fields[9], 10);
    if (!port || !inode || *inode == 0) continue;
    out[*inode] = *port;
  }
}

std::uint32_t parent_of_stat(std::string_view stat) {
  // The process name may itself hold blanks and parentheses, so fields are counted from the last
  // ")": "42 (my (odd) name) S 7" leaves "S" and "7", and the parent is 7.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return 0;
  const auto fields = fields_of(stat.substr(close + 1));
  if (fields.size() < 2) return 0;
  return number<std::uint32_t>(fields[1], 10).value_or(0);
}

std::optional<std::uint64_t> socket_inode(std::string_view target) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!target.starts_with(kPrefix) || !target.ends_with("]")) return std::nullopt;
  const std::string_view digits = target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1);
  // number() would accept a leading "+", which has no place in a link target.
  if (digits.starts_with('+')) return std::nullopt;
  return number<std::uint64_t>(digits, 10);
}

std::vector<std::uint16_t> list_worktree_ports(const fs::path& worktree, const fs::path& proc) {
  std::error_code ec;
  // The folders of the processes are resolved below as well, so both sides of the comparison are
  // free of symbolic links.
  fs::path root = fs::canonical(worktree, ec);
  if (ec) root = worktree;

  std::map<std::uint64_t, std::uint16_t> sockets;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    if (auto text = read_whole(proc / table)) read_listening_sockets(*text, sockets);
  }
  if (sockets.empty()) return {};

  std::map<std::uint32_t, ProcessRecord> records;
  for (const auto& name : entries(proc)) {
    const auto pid = number<std::uint32_t>(name, 10);
    if (!pid) continue;
    ProcessRecord record;
    if (auto stat = read_whole(proc / name / "stat")) record.parent = parent_of_stat(*stat);
    if (auto target = link_target(proc / name / "cwd")) {
      fs::path canonical = fs::canonical(*target, ec);
      // A target that cannot be resolved, for example a removed folder, is kept as the link spells
      // it.
      record.cwd = ec ? fs::path(*target) : canonical;
    }
    records[*pid] = std::move(record);
  }

  std::map<std::uint32_t, std::uint16_t> owners;
  for (const auto& name : entries(proc)) {
    const auto pid = number<std::uint32_t>(name, 10);
    if (!pid) continue;
    const fs::path fds = proc / name / "fd";
    for (const auto& fd : entries(fds)) {
      const auto target = link_target(fds / fd);
      if (!target) continue;
      const auto inode = socket_inode(*target);
      if (!inode) continue;
      if (auto port = sockets.find(*inode); port != sockets.end()) {
        owners[*pid] = port->second;
        // The first descriptor that matches a listening socket decides, so a process contributes
        // at most one port.
        break;
      }
    }
  }

  // The set sorts the ports and merges duplicates, such as a parent and its forked workers holding
  // the same socket.
  std::set<std::uint16_t> taken;
  for (const auto& [pid, port] : owners) {
    std::uint32_t at = pid;
    // A chain that loops (ids reused between the reads) is cut after as many
    // steps as there are processes.
    for (std::size_t steps = 0; steps <= records.size(); ++steps) {
      const auto record = records.find(at);
      // A process that appeared after the records were read has none, and its chain ends here.
      if (record == records.end()) break;
      if (record->second.cwd && within(*record->second.cwd, root)) {
        taken.insert(port);
        break;
      }
      const std::uint32_t parent = record->second.parent;
      if (parent == 0 || parent == at) break;
      at = parent;
    }
  }
  return {taken.begin(), taken.end()};
}

tarn_core::json::Value ports_to_json(const std::vector<std::uint16_t>& ports) {
  tarn_core::json::Array array;
  array.reserve(ports.size());
  for (std::uint16_t port : ports) array.emplace_back(port);
  return tarn_core::json::Value(std::move(array));
}

}  // namespace tarn_server::tunnel
