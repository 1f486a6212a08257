#include "app/entry.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "base/home_folder.hpp"
#include "base/package_details.hpp"
#include "base/program_path.hpp"
#include "base/standard_streams.hpp"
#include "core/agents/child_env.hpp"
#include "core/descriptors.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      point = (point << 6) | (next & 0x3F);
    }
    const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (point < minimum[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<ModeSlot> mode_slot(std::string_view first) {
  for (const ModeKeyword& mode : kModeKeywords) {
    if (mode.keyword == first) return mode.slot;
  }
  return std::nullopt;
}

// The mode's exit code, or none when its slot is empty or the mode declines.
std::optional<int> run_mode(const EntryModes& modes, ModeSlot slot, const Args& args,
                            const StandardStreams& streams) {
  const auto run = [&](const Mode& mode) { return mode ? mode(args) : std::nullopt; };
  switch (slot) {
    case ModeSlot::CodexTui:
    case ModeSlot::Sealed:
      return std::nullopt;  // served from the raw arguments, before they are checked
    case ModeSlot::BotHost:
      return modes.bot_host ? std::optional(modes.bot_host(args, streams)) : std::nullopt;
    case ModeSlot::HookRelay:
      return run(modes.hook_relay);
    case ModeSlot::Cli:
      return run(modes.cli);
    case ModeSlot::BotCli:
      return run(modes.bot_cli);
    case ModeSlot::PtyDaemon:
      return run(modes.pty_daemon);
    case ModeSlot::PtySession: {
      const auto home = user_home();
      if (!home || !modes.pty_session) return std::nullopt;
      return modes.pty_session(args, {daemon_dir(home_folder(*home)), program_path(current_executable())});
    }
  }
  return std::nullopt;
}

}  // namespace

fs::path daemon_dir(const fs::path& home) { return home / "daemon" / "pty-v1"; }

EntryOutcome run_entry(const EntryModes& modes, int argc, char** argv) {
  // Before anything is opened: a lock or log file must never become the
  // standard output a secret or a report is written to.
  const auto streams = open_closed_standard_streams();
  if (!streams) {
    std::fprintf(stderr, "tarn: could not open /dev/null for a closed standard stream: %s\n",
                 streams.error().message().c_str());
    return {1};
  }
  // The usual soft limit of 1,024 descriptors is far below the hard one, and
  // every mode holds some for each terminal it serves.
  (void)tarn_core::descriptors::raise_soft_limit();
  // Every mode's children, Codex and the terminal daemon's shells among them.
  tarn_core::agents::install_process_env_edit();
  // A bot engine's shell prefix: a link named for it, with the command as its one argument.
  if (modes.engine_shell) {
    if (auto code = modes.engine_shell(argc, argv)) {
      return {*code};
    }
  }
  const std::optional<ModeSlot> slot = argc >= 2 ? mode_slot(argv[1]) : std::nullopt;
  if (slot == ModeSlot::CodexTui && modes.codex_tui) {
    if (auto code = modes.codex_tui(argc, argv)) {
      return {*code};
    }
  }
  // A bot's command runs with its arguments as given, whatever their bytes.
  if (slot == ModeSlot::Sealed && modes.sealed) {
    if (auto code = modes.sealed(argc, argv)) {
      return {*code};
    }
  }

  Args args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (!valid_utf8(arg)) {
      std::fprintf(stderr, "tarn: argument %d is not valid UTF-8\n", i);
      return {2};
    }
    args.emplace_back(arg);
  }

  if (slot) {
    if (auto code = run_mode(modes, *slot, args, *streams)) {
      return {*code};
    }
  }

  // Answered here, so neither opens a window nor reaches a running one.
  if (args.size() == 2 && args[1] == "--version") {
    std::printf("%s %s\n", kPackageDetails.package_name.data(), kPackageDetails.version_text.data());
    return {0};
  }
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(kDesktopUsage.data(), stdout);
    return {0};
  }

  const fs::path profile = home_folder(user_home().value_or(fs::path())) / "headless-profile.json";
  struct stat info {};
  if (::stat(profile.c_str(), &info) == 0) {  // follows links: a dangling link is no profile
    std::fputs(kEnrolledHostRefusal.data(), stderr);
    return {0, true};
  }

  return {modes.desktop ? modes.desktop(args) : 0};
}

}  // namespace tarn
