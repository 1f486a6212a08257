#include "remote/host_setup.hpp"

#include <array>
#include <algorithm>
#include <atomic>

#include "core/text_rules.hpp"
#include "remote/host_setup_script.hpp"
#include "remote/host_terminal_commands.hpp"
#include "remote/remote_commands.hpp"
#include "remote/server_install.hpp"

namespace tarn::remote {
namespace host_setup {
namespace {

constexpr std::string_view kMarker = "TARN_HOST_SETUP_V3 ";
constexpr std::string_view kChooseTools = "Choose the tools to install first.";
constexpr std::string_view kBusy = "Another host installation is still running.";
constexpr std::string_view kUnfinished = "Host setup could not finish. Check again before retrying.";
constexpr std::string_view kInvalidReport = "The SSH host did not return a valid setup report.";

std::atomic<bool> installing{false};

template <typename E, std::size_t N>
std::optional<E> word_of(std::string_view word, const std::array<std::pair<std::string_view, E>, N>& words) {
  for (const auto& [text, value] : words) {
    if (text == word) return value;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, RequirementState>, 4> kStates = {{
    {"ready", RequirementState::Ready},
    {"missing", RequirementState::Missing},
    {"outdated", RequirementState::Outdated},
    {"unavailable", RequirementState::Unavailable},
}};
constexpr std::array<std::pair<std::string_view, std::optional<HostSetupManager>>, 7> kManagers = {{
    {"apt", HostSetupManager::Apt},
    {"dnf", HostSetupManager::Dnf},
    {"yum", HostSetupManager::Yum},
    {"pacman", HostSetupManager::Pacman},
    {"zypper", HostSetupManager::Zypper},
    {"apk", HostSetupManager::Apk},
    {"none", std::nullopt},
}};
constexpr std::array<std::pair<std::string_view, HostSetupPrivilege>, 4> kPrivileges = {{
    {"root", HostSetupPrivilege::Root},
    {"sudo", HostSetupPrivilege::Sudo},
    {"sudo_prompt", HostSetupPrivilege::SudoPrompt},
    {"manual", HostSetupPrivilege::Manual},
}};
constexpr std::array<std::pair<std::string_view, HostSetupResult>, 4> kResults = {{
    {"checked", HostSetupResult::Checked},
    {"installed", HostSetupResult::Installed},
    {"install_failed", HostSetupResult::InstallFailed},
    {"manual_required", HostSetupResult::ManualRequired},
}};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && ascii_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !ascii_space(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

}  // namespace

std::optional<InstallGuard> InstallGuard::take() {
  bool expected = false;
  if (!installing.compare_exchange_strong(expected, true)) return std::nullopt;
  return InstallGuard();
}

InstallGuard::~InstallGuard() {
  if (held_) installing.store(false);
}

std::expected<std::string, std::string> package_words(const std::vector<HostSetupPackage>& packages) {
  if (packages.empty() || packages.size() > 2 || (packages.size() == 2 && packages[0] == packages[1])) {
    return std::unexpected(std::string(kChooseTools));
  }
  std::string words;
  for (auto package : packages) {
    if (!words.empty()) words += ' ';
    words += package == HostSetupPackage::Git ? "git" : "gh";
  }
  return words;
}

std::optional<HostSetupReport> parse_report(std::string_view output) {
  if (tarn_core::text::lossy_utf8(output) != output) return std::nullopt;
  std::optional<std::string_view> line;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = std::min(output.find('\n', at), output.size());
    std::string_view current = output.substr(at, end - at);
    if (current.ends_with('\r')) current.remove_suffix(1);
    if (current.starts_with(kMarker)) {
      if (line) return std::nullopt;  // a second report line
      line = current.substr(kMarker.size());
    }
    at = end + 1;
  }
  if (!line) return std::nullopt;
  const auto words = words_of(*line);
  if (words.size() != 5) return std::nullopt;
  auto git = word_of(words[0], kStates);
  auto gh = word_of(words[1], kStates);
  auto manager = word_of(words[2], kManagers);
  auto privilege = word_of(words[3], kPrivileges);
  auto result = word_of(words[4], kResults);
  if (!git || !gh || !manager || !privilege || !result) return std::nullopt;
  return HostSetupReport{*git, *gh, *manager, *privilege, *result};
}

std::expected<HostSetupReport, std::string> run_setup_script(std::string_view alias,
                                                             const std::vector<HostSetupPackage>& packages,
                                                             std::chrono::milliseconds limit) {
  auto command = ssh::base_command(alias);
  if (!command) return std::unexpected(std::move(command.error()));
  std::string remote = "exec sh -s -- check";
  if (!packages.empty()) {
    auto words = package_words(packages);
    if (!words) return std::unexpected(std::move(words.error()));
    remote = "exec sh -s -- install " + *words;
  }
  for (const char* arg : {"-o", "ClearAllForwardings=yes", "-T", "--"}) command->args.emplace_back(arg);
  command->args.emplace_back(alias);
  command->args.push_back(std::move(remote));
  auto ran = ssh::run_workspace_command(std::move(*command), std::string(kSetupScript), limit);
  if (!ran) return std::unexpected(std::string(kUnfinished));
  if (ran->status != 0) {
    return std::unexpected(
        ssh::describe_ssh_failure(tarn_core::text::lossy_utf8(ran->stderr_bytes), ssh::status_text(ran->status)));
  }
  auto report = parse_report(ran->stdout_bytes);
  if (!report) return std::unexpected(std::string(kInvalidReport));
  return *report;
}

std::expected<host_terminals::TerminalCommand, std::string> interactive_install_command(
    std::string_view alias, const std::vector<HostSetupPackage>& packages) {
  auto words = package_words(packages);
  if (!words) return std::unexpected(std::move(words.error()));
  auto command = ssh::base_command(alias);
  if (!command) return std::unexpected(std::move(command.error()));
  for (const char* arg : {"-o", "ClearAllForwardings=yes", "-tt", "-e", "none", "--"}) command->args.emplace_back(arg);
  command->args.emplace_back(alias);
  command->args.push_back("exec sh -c " + ssh::single_quote(kSetupScript) + " tarn-setup install_interactive " +
                          *words);
  const auto utf8 = [](const std::string& text) { return tarn_core::text::lossy_utf8(text) == text; };
  if (!utf8(command->program) || !std::all_of(command->args.begin(), command->args.end(), utf8)) {
    return std::unexpected(std::string("The local SSH options are not UTF-8."));
  }
  // The terminal gives ssh only the variables every ssh run gets.
  return host_terminals::TerminalCommand{std::move(command->program), std::move(command->args),
                                         std::move(command->env.set)};
}

std::expected<std::string, std::string> open_install_terminal(
    const std::shared_ptr<host_terminals::RemoteTerminalRegistry>& table, std::string_view alias,
    const std::vector<HostSetupPackage>& packages, std::uint16_t cols, std::uint16_t rows,
    host_terminals::EventSink sink) {
  auto command = interactive_install_command(alias, packages);
  if (!command) return std::unexpected(std::move(command.error()));
  auto guard = InstallGuard::take();
  if (!guard) return std::unexpected(std::string(kBusy));
  auto opened = host_terminals::open_remote_terminal(table, "setup:" + std::string(alias), std::move(*command), cols,
                                                     rows, std::move(sink),
                                                     std::make_shared<InstallGuard>(std::move(*guard)));
  if (!opened) return std::unexpected(opened.error().text());
  return std::move(*opened);
}

}  // namespace host_setup

std::expected<HostSetupReport, std::string> remote_host_setup_check(const std::string& alias) {
  auto report = host_setup::run_setup_script(alias, {}, host_setup::kCheckLimit);
  if (!report) return report;
  // The platform check Connect makes, so a host it would refuse (another
  // platform, a login shell that prints) is never called ready first.
  if (auto build = server_connection::host_build(alias); !build) return std::unexpected(std::move(build.error().text));
  return report;
}

std::expected<HostSetupReport, std::string> remote_host_setup_install(const std::string& alias,
                                                                      const std::vector<HostSetupPackage>& packages) {
  if (!ssh::alias_valid(alias)) return std::unexpected(std::string(ssh::kAliasMessage));
  if (auto words = host_setup::package_words(packages); !words) return std::unexpected(std::move(words.error()));
  auto guard = host_setup::InstallGuard::take();
  if (!guard) return std::unexpected(std::string(host_setup::kBusy));
  return host_setup::run_setup_script(alias, packages, host_setup::kInstallLimit);
}

std::expected<std::string, std::string> remote_host_setup_open_install(
    const std::string& alias, const std::vector<HostSetupPackage>& packages, std::uint16_t cols, std::uint16_t rows,
    ipc::Channel<host_terminals::RemoteTerminalEvent> on_output, ipc::State<RemoteState> state) {
  return host_setup::open_install_terminal(state->host_terminals, alias, packages, cols, rows,
                                           channel_sink(std::move(on_output)));
}

constinit const ipc::CommandEntry kRemoteHostSetupCheckCommand = ipc::command<&remote_host_setup_check>(
    {.name = "remote_host_setup_check",
     .args = {"alias"},
     .run = ipc::RunMode::Blocking,
     .doc = "Checks over SSH whether the host has git and gh, its package manager and how it grants admin rights.",
     .failed_job_text = kRemoteJobFailed});
constinit const ipc::CommandEntry kRemoteHostSetupInstallCommand = ipc::command<&remote_host_setup_install>(
    {.name = "remote_host_setup_install",
     .args = {"alias", "packages"},
     .run = ipc::RunMode::Blocking,
     .doc = "Installs the missing tools with the host's package manager, without a password prompt.",
     .failed_job_text = kRemoteJobFailed});
constinit const ipc::CommandEntry kRemoteHostSetupOpenInstallCommand = ipc::command<&remote_host_setup_open_install>(
    {.name = "remote_host_setup_open_install",
     .args = {"alias", "packages", "cols", "rows", "on_output"},
     .run = ipc::RunMode::Blocking,
     .doc = "Installs the missing tools in a terminal where the host's sudo can ask for its password; its output and "
            "end arrive on `onOutput`.",
     .failed_job_text = kRemoteJobFailed});

}  // namespace tarn::remote
