#pragma once
// Test helper only (header, so it stays out of the library): a project whose
// folder holds repositories that a hostile command made there, configured to
// run programs that note each run: a submodule committed as a gitlink, and a
// repository of its own that is no submodule. Each names a file-system
// monitor, clean and smudge filters for every file, and every hook. The
// project has hooks and a filter of its own, which still run where the
// person asks for an action, and a file-system monitor, which no run asks.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace test_repos {

struct PlantedProject {
  fs::path root = fs::canonical(test_support::make_temp_dir("planted"));
  fs::path ran = root / "ran";  // one line per program run: "own …" or "planted …"
  fs::path project = root / "project";
  fs::path lib = project / "vendor" / "lib";         // the gitlink's repository
  fs::path other = project / "tools" / "other";      // a repository of its own below the project
  fs::path worker = root / "worker";                 // a linked worktree with a commit on "worker"

  PlantedProject() {
    const fs::path source = make_repo(root / "lib-source");
    commit_file(source, "lib.txt", "lib\n");
    make_repo(project);
    identify(project);
    write(project / ".gitattributes", "*.own filter=own\n");
    git(project, {"add", ".gitattributes"});
    commit_file(project, "a.own", "a\n");
    add_bare_origin(project, root / "origin.git");
    git(project, {"branch", "--quiet", "--set-upstream-to=origin/main"});
    git(root, {"clone", "--quiet", source.string(), lib.string()});
    // Asking git to look into it, and to fetch into it, whatever else says.
    write(project / ".gitmodules", "[submodule \"lib\"]\n\tpath = vendor/lib\n\turl = " + source.string() +
                                       "\n\tignore = none\n\tfetchRecurseSubmodules = true\n");
    git(project, {"add", ".gitmodules", "vendor/lib"});
    git(project, {"commit", "--quiet", "-m", "add lib"});
    git(project, {"push", "--quiet"});
    git(project, {"worktree", "add", "--quiet", "-b", "worker", worker.string()});
    commit_file(worker, "w.txt", "worker\n");
    // Upstream moves the submodule to a commit its repository lacks, which a
    // fetch that recurses would go and get there.
    commit_file(source, "lib.txt", "lib 2\n");
    const fs::path upstream = root / "upstream";
    git(root, {"clone", "--quiet", (root / "origin.git").string(), upstream.string()});
    identify(upstream);
    git(upstream, {"update-index", "--cacheinfo", "160000," + git(source, {"rev-parse", "HEAD"}) + ",vendor/lib"});
    git(upstream, {"commit", "--quiet", "-m", "move lib"});
    git(upstream, {"push", "--quiet"});
    make_repo(other);

    own(project / ".git");
    git(project, {"config", "filter.own.clean", program("own clean", true).string()});
    git(project, {"config", "filter.own.smudge", program("own smudge", true).string()});
    git(project, {"config", "core.fsmonitor", program("own fsmonitor", false).string()});
    plant(lib / ".git");
    plant(other / ".git");
    // As committed, but with other times: git reads the file again, through
    // its filter, to tell.
    test_support::write_file(lib / "lib.txt", "lib\n");
    ::utimensat(AT_FDCWD, (lib / "lib.txt").c_str(), kOld, 0);
    write(project / "a.own", "a\nchanged\n");
    runs();
  }

  /// What ran since the last call.
  std::string runs() const {
    std::error_code ec;
    if (!fs::exists(ran, ec)) return {};
    const std::string text = test_support::read_file(ran);
    fs::remove(ran);
    return text;
  }

 private:
  static constexpr timespec kOld[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  static constexpr std::string_view kHooks[] = {
      "post-index-change", "pre-commit", "prepare-commit-msg", "commit-msg",  "post-commit",
      "pre-merge-commit",  "post-merge", "post-checkout",      "pre-rebase",  "post-rewrite",
      "pre-push",          "reference-transaction",            "pre-auto-gc", "push-to-checkout"};

  // A program that notes `name` and passes its input through (a filter) or
  // says it failed (a file-system monitor asks git to look for itself).
  fs::path program(const std::string& name, bool passes) const {
    std::string file_name = name;
    std::replace(file_name.begin(), file_name.end(), ' ', '-');
    const fs::path file = root / "bin" / file_name;
    write(file, "#!/bin/sh\necho '" + name + "' >> '" + ran.string() + "'\n" + (passes ? "exec cat\n" : "exit 1\n"));
    ::chmod(file.c_str(), 0755);
    return file;
  }

  void hooks(const fs::path& folder, const std::string& whose) const {
    for (std::string_view hook : kHooks) {
      const fs::path file = folder / std::string(hook);
      write(file, "#!/bin/sh\necho '" + whose + " " + std::string(hook) + "' >> '" + ran.string() + "'\n");
      ::chmod(file.c_str(), 0755);
    }
  }

  void own(const fs::path& git_folder) const { hooks(git_folder / "hooks", "own"); }

  void plant(const fs::path& git_folder) const {
    hooks(git_folder / "hooks", "planted");
    write(git_folder / "info" / "attributes", "* filter=planted\n");
    const fs::path repo = git_folder.parent_path();
    git(repo, {"config", "core.fsmonitor", program("planted fsmonitor", false).string()});
    git(repo, {"config", "filter.planted.clean", program("planted clean", true).string()});
    git(repo, {"config", "filter.planted.smudge", program("planted smudge", true).string()});
  }
};

}  // namespace test_repos
