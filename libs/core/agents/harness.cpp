#include "core/agents/harness.hpp"

namespace tarn_core::agents::harness {
namespace {

struct HarnessFacts {
  std::string_view id;
  std::string_view binary;
  std::string_view display;
  std::string_view auto_approve;
  HarnessId value;
};

constexpr HarnessFacts kTable[] = {
    {"claude", "claude", "Claude Code", "--dangerously-skip-permissions", HarnessId::Claude},
    {"codex", "codex", "Codex", "--dangerously-bypass-approvals-and-sandbox", HarnessId::Codex},
    {"opencode", "opencode", "OpenCode", "--auto", HarnessId::Opencode},
    {"omp", "omp", "OMP", "--auto-approve", HarnessId::Omp},
};

const HarnessFacts& facts(HarnessId harness) { return kTable[static_cast<std::size_t>(harness)]; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The last path component, either separator, one trailing separator ignored.
std::string_view last_component(std::string_view path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view without_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Unicode White_Space in UTF-8: the length of the space at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20) return 1;
  auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;
  if (c == 0xe2 && byte(1) == 0x80 && ((byte(2) >= 0x80 && byte(2) <= 0x8a) || byte(2) == 0xa8 || byte(2) == 0xa9 ||
                                       byte(2) == 0xaf)) {
    return 3;
  }
  if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;
  if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

}  // namespace

std::string_view harness_id_str(HarnessId harness) { return facts(harness).id; }
std::string_view binary_name(HarnessId harness) { return facts(harness).binary; }
std::string_view display_name(HarnessId harness) { return facts(harness).display; }
std::string_view auto_approve_flag(HarnessId harness) { return facts(harness).auto_approve; }

std::optional<HarnessId> parse_harness_id(std::string_view text) {
  for (const auto& row : kTable) {
    if (equals_ignoring_ascii_case(text, row.id)) return row.value;
  }
  return std::nullopt;
}

std::optional<HarnessId> harness_of_program(std::string_view path) {
  if (path.empty()) return std::nullopt;
  return parse_harness_id(without_extension(last_component(path)));
}

std::vector<std::string_view> command_words(std::string_view command) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < command.size()) {
    if (const std::size_t space = white_space_at(command, i)) {
      i += space;
      continue;
    }
    std::size_t end = i;
    while (end < command.size() && white_space_at(command, end) == 0) ++end;
    words.push_back(command.substr(i, end - i));
    i = end;
  }
  return words;
}

std::optional<HarnessId> harness_of_command(std::string_view command) {
  std::size_t i = 0;
  while (i < command.size()) {
    const std::size_t space = white_space_at(command, i);
    if (space == 0) break;
    i += space;
  }
  std::size_t end = i;
  while (end < command.size() && white_space_at(command, end) == 0) ++end;
  if (end == i) return std::nullopt;
  return harness_of_program(command.substr(i, end - i));
}

std::optional<HarnessId> harness_of_argv(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  if (argv.size() >= 2 && argv[1] == "--codex-tui") return HarnessId::Codex;
  if (auto kind = harness_of_program(argv[0])) return kind;
  const std::string_view name = without_extension(last_component(argv[0]));
  if (name.empty() || argv.size() < 2) return std::nullopt;
  static constexpr std::string_view kInterpreters[] = {"node",    "nodejs", "bun", "deno", "python",
                                                       "python3", "sh",     "bash", "zsh", "dash"};
  for (std::string_view interpreter : kInterpreters) {
    if (equals_ignoring_ascii_case(name, interpreter)) return harness_of_program(argv[1]);
  }
  return std::nullopt;
}

std::array<std::string, 2> resume_args(HarnessId harness, std::string_view id) {
  switch (harness) {
    case HarnessId::Codex: return {"resume", std::string(id)};
    case HarnessId::Opencode: return {"--session", std::string(id)};
    case HarnessId::Claude:
    case HarnessId::Omp: break;
  }
  return {"--resume", std::string(id)};
}

}  // namespace tarn_core::agents::harness
