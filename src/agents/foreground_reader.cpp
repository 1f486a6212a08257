#include "agents/foreground_reader.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace tarn::agents {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Field 8 (tpgid) of a stat line; the command name in field 2 may hold spaces.
std::optional<long> foreground_group(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 8; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stol(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

class ProcForegroundReader final : public ForegroundReader {
 public:
  explicit ProcForegroundReader(std::uint32_t pid) : pid_(pid) {}

  ForegroundAnswer read() override {
    const auto group = foreground_group(read_file("/proc/" + std::to_string(pid_) + "/stat"));
    if (!group || *group <= 0) return {};
    if (*group == static_cast<long>(pid_)) return {ForegroundAnswer::Kind::Shell, {}};
    const std::string cmdline = read_file("/proc/" + std::to_string(*group) + "/cmdline");
    if (cmdline.empty()) return {};
    ForegroundAnswer answer{ForegroundAnswer::Kind::CommandLine, {}};
    std::size_t start = 0;
    while (start < cmdline.size()) {
      const auto end = cmdline.find('\0', start);
      answer.argv.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return answer;
  }

 private:
  std::uint32_t pid_;
};

}  // namespace

std::shared_ptr<ForegroundReader> proc_foreground_reader(std::uint32_t shell_pid) {
  return std::make_shared<ProcForegroundReader>(shell_pid);
}

}  // namespace tarn::agents
