#include "bots/engines/claude/claude_run_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "bots/engines/claude/claude_tool_skill.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/agents/hook_relay.hpp"
#include "core/descriptors.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::claude {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using tarn_core::UniqueFd;

namespace {

json::Array excludes_array(const std::vector<std::string>& items) {
  json::Array array;
  for (const auto& item : items) array.emplace_back(item);
  return array;
}

using tarn_core::descriptors::error_text;

// The run folder and its files are made without following a link: a link
// planted in the bot folder would otherwise take the turn's files, the MCP
// servers' secrets among them, wherever it points.
std::expected<UniqueFd, std::string> own_folder(int parent, const std::string& name, const fs::path& shown,
                                                mode_t mode = 0777) {
  if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("could not create {}: {}", shown.string(), error_text(errno)));
  }
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int error = errno == ELOOP ? ENOTDIR : errno;
    return std::unexpected(fmt::format("could not create {}: {}", shown.string(), error_text(error)));
  }
  return folder;
}

// Writes a temporary file in `folder` and renames it over the file's name,
// which replaces a link there rather than what it leads to. Not synced to the
// disk: every turn writes its files anew, and only the program it starts reads
// them, so a sync would only make the turn wait on the disk.
std::expected<void, std::string> write_in(int folder, const fs::path& path, std::string_view bytes, mode_t mode) {
  const std::string name = path.filename().string();
  const std::string temp = name + ".tmp";
  ::unlinkat(folder, temp.c_str(), 0);  // left by a turn that was killed mid-write
  UniqueFd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  const auto failed = [&](int error) {
    if (fd.get() >= 0) ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), error_text(error)));
  };
  if (fd.get() < 0) return failed(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return failed(errno);
  return {};
}

// The work folder, each step made without following a link and private;
// its `.claude/skills` is a link to the bot's skills, replaced every turn, or
// absent while the bot has none.
std::expected<void, std::string> make_work_folder(const fs::path& bot_dir, const fs::path& work) {
  const fs::path root = bot_dir.parent_path();
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(fmt::format("could not create {}: {}", work.string(), error_text(errno)));
  fs::path reached = root;
  for (const auto& step : work.lexically_relative(root)) {
    reached /= step;
    auto next = own_folder(folder.get(), step.string(), reached, 0700);
    if (!next) return std::unexpected(std::move(next.error()));
    folder = std::move(*next);
  }
  auto claude = own_folder(folder.get(), ".claude", work / ".claude", 0700);
  if (!claude) return std::unexpected(std::move(claude.error()));
  const fs::path skills = bot_dir / ".claude" / "skills";
  const fs::path link = work / ".claude" / "skills";
  ::unlinkat(claude->get(), "skills.tmp", 0);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(skills, ec))) {
    if (::unlinkat(claude->get(), "skills", 0) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("could not remove {}: {}", link.string(), error_text(errno)));
    }
    return {};
  }
  if (::symlinkat(skills.c_str(), claude->get(), "skills.tmp") != 0 ||
      ::renameat(claude->get(), "skills.tmp", claude->get(), "skills") != 0) {
    return std::unexpected(fmt::format("could not link {}: {}", link.string(), error_text(errno)));
  }
  return {};
}

}  // namespace

fs::path work_folder(const fs::path& bot_dir, std::string_view key) {
  return bot_dir.parent_path() / kEngineWorkFolder / bot_dir.filename() / std::string(key);
}

std::string run_key(std::string_view owner_key) {
  std::string key(owner_key);
  for (char& c : key) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!kept) c = '_';
  }
  return key.empty() ? std::string("turn") : key;
}

std::string gate_matcher(const std::map<std::string, GateRule>& gated, bool bash) {
  // std::map already orders the names by their bytes.
  std::string names;
  for (const auto& [name, rule] : gated) {
    if (!names.empty()) names += '|';
    names += name;
  }
  std::string matcher = names.empty() ? std::string() : "mcp__(" + names + ")__.*";
  if (bash) matcher += matcher.empty() ? "Bash" : "|Bash";
  return matcher;
}

std::vector<std::string> claude_md_excludes(const fs::path& home, const fs::path& bot_dir, const fs::path& work) {
  std::vector<std::string> paths{(home / ".claude" / "CLAUDE.md").string()};
  // The program looks in its working folder and every folder above it.
  const fs::path root = bot_dir.parent_path();
  for (fs::path folder = work; folder != root && folder != folder.parent_path() && !folder.empty();
       folder = folder.parent_path()) {
    paths.push_back((folder / "CLAUDE.md").string());
    paths.push_back((folder / ".claude" / "CLAUDE.md").string());
  }
  for (fs::path folder = bot_dir;; folder = folder.parent_path()) {
    paths.push_back((folder / "CLAUDE.md").string());
    paths.push_back((folder / ".claude" / "CLAUDE.md").string());
    if (folder == folder.parent_path() || folder.empty()) break;
  }
  return paths;
}

std::string mcp_json(const ClaudeRunConfig& config) {
  json::Object servers;
  if (config.relay_program) {
    for (const auto& [name, server] : config.servers) {
      json::Array args{"--mcp-relay", config.bot_id, name};
      servers.set(name, json::Object{{"command", config.relay_program->string()}, {"args", std::move(args)}});
    }
  }
  return json::write(json::Object{{"mcpServers", std::move(servers)}});
}

bool offers_bash(const ClaudeRunConfig& config) {
  return config.gate_program.has_value() && (!config.command_patterns.empty() || config.tool_program.has_value());
}

bool carries_gate_hook(const ClaudeRunConfig& config) {
  return config.gate_program.has_value() && (!config.gated_servers.empty() || offers_bash(config));
}

std::string settings_json(const fs::path& home, const fs::path& bot_dir, const fs::path& work,
                          const ClaudeRunConfig& config, bool headless) {
  json::Object settings;
  settings.append("claudeMdExcludes", excludes_array(claude_md_excludes(home, bot_dir, work)));
  settings.append("disableBundledSkills", true);
  settings.append("skillOverrides", json::Object{{"plugin-authoring", "off"}});
  if (carries_gate_hook(config)) {
    const std::string command = tarn_core::agents::hook_relay::gate_hook_command(config.gate_program->string());
    json::Object hook{{"type", "command"}, {"command", command}, {"timeout", 20}};
    json::Object entry{{"matcher", gate_matcher(config.gated_servers, offers_bash(config))}, {"hooks", json::Array{hook}}};
    json::Object hooks{{"PreToolUse", json::Array{std::move(entry)}}};
    // Claude Code asks again before a command that writes what it guards,
    // even once the hook let it through; the gate answers that with the
    // person's approval of the call, as nobody else can.
    if (offers_bash(config)) {
      hooks.append(std::string(tarn_core::agents::hook_relay::kPermissionRequestEvent),
                   json::Array{json::Object{{"matcher", "Bash"}, {"hooks", json::Array{std::move(hook)}}}});
    }
    settings.append("hooks", std::move(hooks));
  }
  if (config.automatic || headless) settings.append("disableClaudeAiConnectors", true);
  return json::write(settings);
}

std::expected<RunFiles, std::string> prepare_run_folder(const fs::path& home, const fs::path& bot_dir,
                                                        const ClaudeRunConfig& config, std::string_view system_prompt,
                                                        bool headless, const json::Array& bot_tools) {
  const std::string key = run_key(config.owner_key);
  const fs::path folder = bot_dir / ".run" / key;
  // The bot folder must already exist: a turn never makes one.
  const UniqueFd bot(::open(bot_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (bot.get() < 0) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), error_text(errno)));
  auto runs = own_folder(bot.get(), ".run", bot_dir / ".run");
  if (!runs) return std::unexpected(std::move(runs.error()));
  auto run = own_folder(runs->get(), key, folder);
  if (!run) return std::unexpected(std::move(run.error()));
  RunFiles files{folder / "claude-settings.json", folder / "mcp.json", folder / "system-prompt.txt",
                 work_folder(bot_dir, key)};
  if (auto wrote = write_in(run->get(), files.settings, settings_json(home, bot_dir, files.work, config, headless),
                            0666);
      !wrote) {
    return std::unexpected(wrote.error());
  }
  if (auto wrote = write_in(run->get(), files.mcp, mcp_json(config), 0600); !wrote) {
    return std::unexpected(wrote.error());
  }
  if (auto wrote = write_in(run->get(), files.system_prompt, system_prompt, 0600); !wrote) {
    return std::unexpected(wrote.error());
  }
  if (config.tool_program && !config.automatic) {
    if (auto wrote = write_tool_skill(bot_dir, *config.tool_program, bot_tools); !wrote) {
      return std::unexpected(wrote.error());
    }
  }
  if (auto made = make_work_folder(bot_dir, files.work); !made) return std::unexpected(made.error());
  return files;
}

}  // namespace tarn::bots::claude
