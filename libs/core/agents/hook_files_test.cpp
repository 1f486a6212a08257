// How every agent settings file Tarn edits is replaced, on real files in
// temporary folders: another program's change between Tarn's read and write
// is kept, a link stays a link, and a read-only file is refused untouched.

#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/agents/codex_hooks.hpp"
#include "core/agents/hook_install.hpp"
#include "core/agents/json_hook_file.hpp"
#include "core/agents/plugin_texts.hpp"
#include "core/agents/skill_text.hpp"
#include "core/json.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::agents {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The texts expected in edit_cases() contain parts of this path, so the two have to change
// together.
constexpr const char* kRelay = "/opt/tarn/tarn-ide";
constexpr AgentVersion kClaude{2, 1, 300};

// Members are initialised in the order they are declared: the folder first, then the variables
// that point each agent into it, and the targets last, so that discovery runs with the variables
// already set. Each test round makes its own, so no case sees another's files.
struct Folders {
  fs::path home = test_support::make_temp_dir("home");
  test_support::ScopedEnv claude_env{"CLAUDE_CONFIG_DIR", (home / "claude").c_str()};
  test_support::ScopedEnv codex_env{"CODEX_HOME", (home / "codex").c_str()};
  test_support::ScopedEnv opencode_env{"OPENCODE_CONFIG_DIR", (home / "opencode").c_str()};
  HookTargets t = hook_targets::discover_hook_targets(home, home / ".tarn", kRelay);
};

// The error text of an edit, none when it went through.
template <typename T, typename E>
std::optional<std::string> failure(const std::expected<T, E>& result) {
  if (result) return std::nullopt;
  // The edits fail with either a plain string or a HookInstallError. The choice has to be made at
  // compile time, because a string has no message() to call.
  if constexpr (std::is_same_v<E, std::string>)
    return result.error();
  else
    return result.error().message();
}

// One settings file together with an edit that writes it. An edit may write several files, so the
// same one can appear in two cases, each watching a different file.
struct EditCase {
  std::string name;
  std::function<fs::path(const HookTargets&)> file;
  std::string seed;   // the file as the user keeps it
  std::string users;  // a text of the user's in it, kept by the edit
  std::string tarns;  // a text Tarn's edit puts in
  std::function<std::optional<std::string>(const HookTargets&)> edit;
  // False where Tarn writes the whole file. Such a case has no user text to look for, and the test
  // that expects a second writer's key to survive skips it.
  bool merged = true;  // the user's content stays beside Tarn's
};

// The cases that are not merged start from an earlier text of Tarn's own, two of them naming
// `/old/tarn-ide`, so finding the current path afterwards shows that the file was really
// rewritten.
std::vector<EditCase> edit_cases() {
  return {
      {"Claude settings.json", [](const HookTargets& t) { return t.claude.settings_path; },
       "{\n  \"model\": \"opus\"\n}\n", "\"model\": \"opus\"", "--agent-hook claude",
       [](const HookTargets& t) { return failure(json_hook_file::install_claude_hooks(t.claude, kClaude)); }},
      {"Codex hooks.json", [](const HookTargets& t) { return t.codex_home / "hooks.json"; },
       "{\n  \"hooks\": {},\n  \"note\": 1\n}\n", "\"note\": 1", "--agent-hook codex",
       [](const HookTargets& t) { return failure(codex_hooks::install_codex_hooks(t.codex, std::nullopt)); }},
      {"Codex config.toml", [](const HookTargets& t) { return t.codex_home / "config.toml"; },
       "approval_policy = \"never\"\n", "approval_policy = \"never\"", "trusted_hash",
       [](const HookTargets& t) { return failure(codex_hooks::install_codex_hooks(t.codex, std::nullopt)); }},
      {"OpenCode opencode.json", [](const HookTargets& t) { return t.opencode_config; },
       "{\n  \"theme\": \"dark\"\n}\n", "\"theme\": \"dark\"", "tarn-ide --cli *",
       [](const HookTargets& t) {
         return failure(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, kRelay,
                                                                kRelay));
       }},
      {"hook-ownership.json", [](const HookTargets& t) { return t.claude.ownership_path; },
       "{\n  \"/mine\": {\n    \"commands\": [\"m\"],\n    \"rules\": []\n  }\n}\n", "\"/mine\"",
       "--agent-hook claude",
       [](const HookTargets& t) { return failure(json_hook_file::install_claude_hooks(t.claude, kClaude)); }},
      {"OMP extension", [](const HookTargets& t) { return t.omp.extension.path; },
       std::string(plugin_texts::kOmpMarker) + "\n// an older build\n", "", "tarn-ide",
       [](const HookTargets& t) { return failure(hook_install::install_plugin_file(t.omp.extension)); }, false},
      {"tarn skill", [](const HookTargets& t) { return t.skills_folder(HarnessId::Claude) / "tarn" / "SKILL.md"; },
       skill_text::agent_skill_text("/old/tarn-ide"), "", "/opt/tarn/tarn-ide",
       [](const HookTargets& t) { return failure(hook_install::write_skill(t, HarnessId::Claude)); }, false},
      {"Codex rules", [](const HookTargets& t) { return t.codex_home / "rules" / "tarn-cli.rules"; },
       codex_hooks::cli_rules_text("/old/tarn-ide"), "", "/opt/tarn/tarn-ide",
       [](const HookTargets& t) {
         return failure(codex_hooks::write_cli_rules(t.codex_home, t.codex.ownership_path, kRelay, kRelay));
       },
       false},
  };
}

// What a second program saves: a key of its own in the file's format.
std::string other_writers_text(const fs::path& file, const std::string& text, int n) {
  // The number makes each save's key distinct, so a file saved over repeatedly collects
  // `/other/1`, `/other/2` and so on.
  const std::string key = "/other/" + std::to_string(n);
  // The key goes in front, because after a TOML table header it would belong to that table instead
  // of the top level.
  if (file.extension() == ".toml") return "other_" + std::to_string(n) + " = \"" + key + "\"\n" + text;
  if (file.extension() != ".json") return text + "// " + key + "\n";
  // An empty text stands for a file not yet there and starts as an empty object. Any other text
  // must parse to a JSON object, as the result is used unchecked.
  auto value = json::parse(text.empty() ? "{}" : text);
  // The value has the shape of an ownership entry, `commands` and `rules`, so that the same key
  // also fits in hook-ownership.json.
  value->as_object()->set(key, json::Object{{"commands", json::Array{"x"}}, {"rules", json::Array{}}});
  return json::write_pretty(*value) + "\n";
}

// Plays a second writer on `file` at every replacement hook, `times` times:
// it rewrites the file in place, or saves a new file over it.
class SecondWriter {
 public:
  SecondWriter(fs::path file, int times, bool renames = false) : file_(std::move(file)), left_(times) {
    // The hook is global and runs for every file an edit replaces, so other paths are passed over.
    // The path it receives is the one the edit named, not the target of a link.
    hook_files::set_replace_hook([this, renames](const fs::path& path) {
      if (path != file_ || left_ == 0) return;
      --left_;
      last_ = other_writers_text(file_, read_file(file_), ++count_);
      // Rewriting in place keeps the inode, so the change shows only in the size, time or bytes; a
      // rename puts a different inode under the name. The replacement detects these in separate
      // steps, so both are played.
      const fs::path saved = renames ? fs::path(file_.string() + ".saved") : file_;
      write_file(saved, last_);
      if (renames) fs::rename(saved, file_);
    });
  }
  // The hook holds a pointer to this object and has to be gone before the object is.
  ~SecondWriter() { hook_files::set_replace_hook({}); }
  const std::string& last() const { return last_; }
  int count() const { return count_; }

 private:
  fs::path file_;
  int left_;
  int count_ = 0;
  std::string last_;
};

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The permission bits with set-user-ID, set-group-ID and sticky, the same mask the replacement
  // uses to keep a mode. stat follows links, so a link would answer its target's mode.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsEdits, AnotherProgramsChangeBetweenReadAndWriteIsKept) {
  for (const EditCase& c : edit_cases()) {
    if (!c.merged) continue;
    // A rewrite in place, a new file renamed over the old one, and a file that appears where there
    // was none. In the last case the edit read no text, so its commit finds the name taken, which
    // also counts as Changed.
    for (auto [seeded, renames] : {std::pair{true, false}, std::pair{true, true}, std::pair{false, false}}) {
      Folders f;
      const fs::path file = c.file(f.t);
      if (seeded) write_file(file, c.seed);
      // With one save to make, the writer spoils the first attempt only. The retry reads the file
      // with `/other/1` in it and adds Tarn's entries to that.
      SecondWriter other(file, 1, renames);
      auto error = c.edit(f.t);
      ASSERT_EQ(error, std::nullopt) << c.name;
      EXPECT_EQ(other.count(), 1) << c.name;
      const std::string text = read_file(file);
      EXPECT_NE(text.find("/other/1"), std::string::npos) << c.name << " lost the other program's key:\n" << text;
      EXPECT_NE(text.find(c.tarns), std::string::npos) << c.name << " lost Tarn's entries:\n" << text;
      if (seeded) {
        EXPECT_NE(text.find(c.users), std::string::npos) << c.name << " lost the user's key:\n" << text;
      }
    }
  }
}

TEST(SettingsEdits, AFileThatKeepsChangingIsRefusedAndKeepsTheOtherProgramsText) {
  for (const EditCase& c : edit_cases()) {
    Folders f;
    const fs::path file = c.file(f.t);
    write_file(file, c.seed);
    // Far more saves than there are attempts, so every attempt meets a new one.
    SecondWriter other(file, 100);
    EXPECT_EQ(c.edit(f.t), file.string() + " changed while Tarn was editing it; try again") << c.name;
    // One save for each of the three attempts retry_on_change makes before it answers Changed.
    EXPECT_EQ(other.count(), 3) << c.name;
    // Each save builds on the file as the one before left it, so equality with the last text shows
    // that all three survived and nothing of Tarn's stayed in.
    EXPECT_EQ(read_file(file), other.last()) << c.name;
    for (const std::string& name : names_in(file.parent_path()))
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.name << ": a temporary file is left";
  }
}

TEST(SettingsEdits, ALinkedFileStaysALinkAndItsTargetIsEdited) {
  for (const EditCase& c : edit_cases()) {
    Folders f;
    const fs::path file = c.file(f.t);
    const fs::path target = f.home / "dotfiles" / file.filename();
    write_file(target, c.seed);
    ::chmod(target.c_str(), 0640);
    // A chain of two links, the first relative.
    const fs::path link = f.home / "links" / file.filename();
    fs::create_directories(link.parent_path());
    fs::create_directories(file.parent_path());
    // A relative link is resolved from the folder that holds it, so `../dotfiles` leads from
    // `links` to the target's folder.
    fs::create_symlink(fs::path("../dotfiles") / file.filename(), link);
    fs::create_symlink(link, file);
    auto error = c.edit(f.t);
    ASSERT_EQ(error, std::nullopt) << c.name;
    EXPECT_TRUE(fs::is_symlink(file)) << c.name;
    // The stored destination is compared too, as a link that was replaced by one straight to the
    // target would still pass as a link.
    EXPECT_EQ(fs::read_symlink(file), link) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    const std::string text = read_file(target);
    EXPECT_NE(text.find(c.tarns), std::string::npos) << c.name << ":\n" << text;
    if (c.merged) {
      EXPECT_NE(text.find(c.users), std::string::npos) << c.name << ":\n" << text;
    }
    // The edit puts a new file in the target's place, so the mode survives only because it is read
    // beforehand and given to the new file.
    EXPECT_EQ(mode_of(target), 0640u) << c.name;
    // The temporary file is written beside the target, not beside the link, so this is the folder
    // where a leftover would show.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{file.filename().string()}) << c.name;
  }
}

TEST(SettingsEdits, AReadOnlyFileIsRefusedAndLeftAsItIs) {
  for (const EditCase& c : edit_cases()) {
    Folders f;
    const fs::path file = c.file(f.t);
    write_file(file, c.seed);
    ::chmod(file.c_str(), 0444);
    // For a file the user owns, the owner's write bit decides, so the refusal also holds when the
    // tests run as root. Without that check the edit could go through, since replacing a file by
    // rename needs write permission on its folder, not on the file.
    EXPECT_EQ(c.edit(f.t), file.string() + " is read-only, so Tarn left it unchanged") << c.name;
    EXPECT_EQ(read_file(file), c.seed) << c.name;
    EXPECT_EQ(mode_of(file), 0444u) << c.name;
  }
}

}  // namespace
}  // namespace tarn_core::agents
