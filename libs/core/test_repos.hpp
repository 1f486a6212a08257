#pragma once
// Test helper only (header, so it stays out of the library): real git
// repositories in temporary folders, with a fixed identity and "main" as the
// first branch.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/git.hpp"
#include "support/temp_env.hpp"

namespace test_repos {

namespace fs = std::filesystem;

/// Runs git in `dir` and answers its trimmed output; a failure fails the test.
inline std::string git(const fs::path& dir, std::initializer_list<std::string_view> args) {
  tarn_core::git::GitCommand command(dir);
  command.args({"-c", "user.name=Tarn Test", "-c", "user.email=test@example.invalid", "-c",
                "init.defaultBranch=main", "-c", "commit.gpgsign=false", "-c", "protocol.file.allow=always"});
  command.args(args);
  auto out = tarn_core::git::output_text(command);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  return out ? *out : std::string();
}

inline void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

/// Gives the repository at `dir` the test identity in its own config, for
/// the commits and merges that the code under test makes there.
inline void identify(const fs::path& dir) {
  git(dir, {"config", "user.name", "Tarn Test"});
  git(dir, {"config", "user.email", "test@example.invalid"});
  git(dir, {"config", "commit.gpgsign", "false"});
}

/// A repository at `dir` with one commit on "main".
inline fs::path make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git(dir, {"init", "--quiet"});
  write(dir / "README.md", "hello\n");
  git(dir, {"add", "README.md"});
  git(dir, {"commit", "--quiet", "-m", "first"});
  return dir;
}

/// Commits a new file in `dir`.
inline void commit_file(const fs::path& dir, const std::string& name, const std::string& text) {
  write(dir / name, text);
  git(dir, {"add", "--", name});
  git(dir, {"commit", "--quiet", "-m", "add " + name});
}

/// A bare repository at `origin` holding the history of `repo`, added to
/// `repo` as the remote "origin" with origin/HEAD set.
inline void add_bare_origin(const fs::path& repo, const fs::path& origin) {
  git(repo.parent_path(), {"clone", "--quiet", "--bare", repo.string(), origin.string()});
  git(repo, {"remote", "add", "origin", origin.string()});
  git(repo, {"fetch", "--quiet", "origin"});
  git(repo, {"remote", "set-head", "origin", "main"});
}

/// Renames the remote "origin" of `repo` to `name` by editing the config, as
/// a hand edit may: `name` can look like an option. The remote is fetched,
/// with its HEAD, and becomes the upstream of "main".
inline void rename_origin_by_hand(const fs::path& repo, const std::string& name) {
  const std::string url = git(repo, {"config", "remote.origin.url"});
  git(repo, {"remote", "remove", "origin"});
  git(repo, {"config", "remote." + name + ".url", url});
  git(repo, {"config", "remote." + name + ".fetch", "+refs/heads/*:refs/remotes/" + name + "/*"});
  git(repo, {"fetch", "--quiet", "--", name});
  git(repo, {"symbolic-ref", "refs/remotes/" + name + "/HEAD", "refs/remotes/" + name + "/main"});
  git(repo, {"config", "branch.main.remote", name});
  git(repo, {"config", "branch.main.merge", "refs/heads/main"});
}

/// Adds a repository with one commit, "lib.txt", as the submodule `name` of
/// `repo` and commits it; answers the submodule's folder.
inline fs::path add_submodule(const fs::path& repo, const std::string& name) {
  const fs::path source = make_repo(repo.parent_path() / (repo.filename().string() + "-" + name + "-source"));
  commit_file(source, "lib.txt", "lib\n");
  git(repo, {"submodule", "add", "--quiet", source.string(), name});
  git(repo, {"commit", "--quiet", "-m", "add " + name});
  return repo / name;
}

/// The user's own git settings for the life of the object: HOME points at a
/// fresh folder whose .gitconfig holds `config`.
class UserGitConfig {
 public:
  explicit UserGitConfig(const std::string& config)
      : home_(test_support::make_temp_dir("home")), env_("HOME", home_.c_str()) {
    test_support::write_file(home_ / ".gitconfig", config);
  }

 private:
  fs::path home_;
  test_support::ScopedEnv env_;
};

}  // namespace test_repos
