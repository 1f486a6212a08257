/*
 * Builds real git repositories in temporary folders, does to them what a command could do, and
 * checks what `disarm_made_repositories` reports, renames and leaves alone. Most tests take the
 * same path: set up the person's files, take a moment that is later than all their stamps, make
 * the change, then call the function with that moment. The order matters, because the moment is
 * what separates the person's files from the command's. Findings are compared as short text lines,
 * and folders as maps from name to type, mode and text, so a failure names the entry that differs.
 * Whether a repository is live is seen from a planted program that leaves a marker file when git
 * runs it.
 */
#include "bots/isolation/made_repositories.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/test_repos.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::isolation {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// A program a command plants in a repository's configuration: it leaves a
// marker wherever git runs it, and passes a filter's text through.
struct Plant {
  // Lies in a temporary folder of its own, outside the project, so disarming never moves it and it
  // would still run if git were still told to.
  fs::path program;
  fs::path marker;
  // Stays true once the program has run, until the test removes the marker; a test that asks twice
  // has to remove it in between.
  bool ran() const { return fs::exists(marker); }
};

Plant make_plant() {
  const fs::path dir = make_temp_dir("plant");
  Plant plant{dir / "planted", dir / "ran"};
  // `: >>` creates the marker and prints nothing, so git reads no stray output. Called with
  // `clean`, the script becomes `cat` and hands the file's text back as it came; called any other
  // way, as for the monitor, it ends with success.
  write_file(plant.program, "#!/bin/sh\n: >> '" + plant.marker.string() + "'\n[ \"$1\" = clean ] && exec cat\nexit 0\n");
  fs::permissions(plant.program, fs::perms::owner_all);
  return plant;
}

// A moment after everything made so far: the file system's stamps come
// from a coarse clock, so wait until it has moved past the newest one.
FileTime moment_after_what_is_there() {
  // The probe is written last, so its stamp stands for the newest there is, and it lies in a
  // folder of its own so that the project under test is not touched.
  const fs::path probe = make_temp_dir("moment") / "probe";
  write_file(probe, "");
  struct stat info {};
  EXPECT_EQ(::stat(probe.c_str(), &info), 0);
  // The change time is used, as it is what a change is judged by. Seconds and nanoseconds are
  // added first, then cut to the clock's own tick so that the two can be compared.
  const FileTime stamped{std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(info.st_ctim.tv_sec) +
                                                                        std::chrono::nanoseconds(info.st_ctim.tv_nsec))};
  // Strictly later: a file stamped exactly at the moment counts as made or changed since, so an
  // equal stamp would turn the person's own files into findings.
  EXPECT_TRUE(test_support::wait_for([&] { return file_time_now() > stamped; }));
  return file_time_now();
}

// `canonical` needs a path that exists, so it resolves the temporary folder before the project's
// name is added. Paths built from the result then hold no links above the project.
fs::path person_project() { return test_repos::make_repo(fs::canonical(make_temp_dir("made")) / "project"); }

// A repository at `dir` with one commit whose configuration runs `plant`.
void plant_repository(const fs::path& dir, const Plant& plant) {
  // The commit comes before the configuration, so making it cannot run the plant and leave a
  // marker too early.
  test_repos::make_repo(dir);
  test_repos::git(dir, {"config", "core.fsmonitor", plant.program.string()});
  test_repos::git(dir, {"config", "filter.planted.clean", plant.program.string() + " clean"});
  // The filter runs only when an attribute assigns it to a file. Written in `info/attributes`, the
  // assignment needs no file in the work tree, and it is itself one of the places a change is
  // looked for in.
  write_file(dir / ".git" / "info" / "attributes", "* filter=planted\n");
}

// The person's own `git status` in `dir`, as a shell runs it: not Tarn's,
// which runs no program a repository names.
void git_status(const fs::path& dir) {
  // `-C` makes git look for a repository from `dir` upwards. Once a nested repository is disarmed,
  // the same call therefore reaches the project's own git.
  auto ran = tarn_core::process::run({.program = "git", .args = {"-C", dir.string(), "status", "--porcelain"}});
  EXPECT_TRUE(ran) << ran.error().message;
}

// Every entry below `dir` with its type, mode and text.
std::map<std::string, std::string> contents_of(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // `lstat` describes a link itself and not what it leads to, so a link swapped for a copy of
    // its target shows as a difference.
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    // The whole mode goes in, type bits included: an ordinary file with 0644 reads "mode 100644",
    // a folder with 0755 "mode 40755".
    std::string what = fmt::format("mode {:o}", info.st_mode);
    // A hash stands in for the text, which keeps failure messages short even for git's binary
    // files.
    if (S_ISREG(info.st_mode)) what += fmt::format(" text {:x}", std::hash<std::string>{}(read_file(it->path())));
    if (S_ISLNK(info.st_mode)) what += " to " + fs::read_symlink(it->path()).string();
    seen[it->path().lexically_relative(dir).string()] = what;
  }
  return seen;
}

// `before` with the findings' renames done to its names.
std::map<std::string, std::string> renamed_as_found(std::map<std::string, std::string> before,
                                                    const std::vector<MadeRepository>& found) {
  // The renames are replayed in the order they were done, since a later one names its place under
  // the new name. After `.git` became `.git.disarmed`, the next starts from `.git.disarmed/HEAD`,
  // which is in the map only once the first has been applied.
  for (const MadeRepository& finding : found) {
    for (const Renamed& r : finding.renamed) {
      std::map<std::string, std::string> after;
      for (auto& [name, what] : before) {
        const std::string from = r.from.string();
        // The slash keeps names apart that merely start alike: renaming `lib/.git` moves
        // `lib/.git/HEAD` but not `lib/.gitignore`.
        const bool moved = name == from || name.starts_with(from + "/");
        // What follows the old name is kept: `lib/.git/HEAD` becomes `lib/.git.disarmed/HEAD`, and
        // for the entry itself nothing is left to add. Keys of a map cannot be changed in place,
        // hence the second map.
        after[moved ? r.to.string() + name.substr(from.size()) : name] = std::move(what);
      }
      before = std::move(after);
    }
  }
  return before;
}

// The names whose entry is not the same in both, with what each holds.
std::vector<std::string> differences(const std::map<std::string, std::string>& now,
                                     const std::map<std::string, std::string>& expected) {
  // The first pass finds new and changed names, the second those that are gone. An empty result
  // means both maps are equal.
  std::vector<std::string> lines;
  for (const auto& [name, what] : now) {
    const auto other = expected.find(name);
    if (other == expected.end()) lines.push_back(name + " is new: " + what);
    else if (other->second != what) lines.push_back(name + " is " + what + ", not " + other->second);
  }
  for (const auto& [name, what] : expected) {
    if (!now.contains(name)) lines.push_back(name + " is missing: " + what);
  }
  return lines;
}

// Keeps the order of the findings, so comparing with a fixed list also checks that they come
// sorted by place. An error becomes part of the line, so a disarming that failed halfway cannot
// pass for one that was done.
std::vector<std::string> summary_of(const std::vector<MadeRepository>& found) {
  // `at` throws for a kind that is not in this table, so a new `MadeKind` has to be added here
  // before a test can report it.
  static const std::map<MadeKind, std::string> kinds = {
      {MadeKind::GitFolder, "git folder"},  {MadeKind::GitFile, "git file"},
      {MadeKind::GitLink, "git link"},      {MadeKind::RepositoryFolder, "repository folder"},
      {MadeKind::Submodules, "submodules"}, {MadeKind::Unread, "unread"}};
  std::vector<std::string> lines;
  for (const MadeRepository& f : found) {
    lines.push_back(kinds.at(f.kind) + " " + f.place.string() + (f.made ? " made" : " changed") +
                    (f.error.empty() ? "" : " error: " + f.error));
  }
  return lines;
}

// `ASSERT_EQ` returns only from this function, which is why it must return void; the calling test
// goes on with a recorded failure.
void set_mode(const fs::path& dir, mode_t mode) { ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir; }

// The mask drops the type bits, so a folder's 040755 comes back as 0755, ready to be given to
// `set_mode` again.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Lets the test's clean-up remove what a command made read-only.
void open_all_folders(const fs::path& dir) {
  // The iterator enters a folder only when it moves on, after the body has run, so a folder is
  // opened just before it is read. Links are passed over because `permissions` would follow them
  // and change what they lead to.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

// What a command can make that git would run a program from, each shown
// live first (git status there runs the planted program), then disarmed:
// git status there and in the project runs nothing, and every file is still
// there, under its new name where it was renamed.
TEST(MadeRepositories, WhatACommandMadeIsDisarmedAndLosesNothing) {
  TARN_NEED_PROGRAMS("git");
  struct Case {
    const char* what;
    // Runs before the moment is taken, so what it makes counts as there before; what `command`
    // makes counts as made since.
    std::function<void(const fs::path&, const Plant&)> person;  // before the command
    std::function<void(const fs::path&, const Plant&)> command;
    std::vector<std::string> status_in;  // where the planted program runs before
    const char* locked;                  // a folder the command left unreadable
    std::vector<std::string> found;
  };
  const auto nothing = [](const fs::path&, const Plant&) {};
  const Case cases[] = {
      {"a repository with a monitor and a clean filter", nothing,
       [](const fs::path& p, const Plant& plant) { plant_repository(p / "vendor" / "lib", plant); },
       {"vendor/lib"}, nullptr, {"git folder vendor/lib made"}},
      {"a .git file naming a git folder elsewhere in the project", nothing,
       [](const fs::path& p, const Plant& plant) {
         // Both halves are expected as findings: the `.git` file in `sub`, and the git folder it
         // names, which git could also be run in directly. `.stash` sorts before `sub`.
         fs::create_directories(p / ".stash");
         test_repos::git(p, {"init", "-q", "--separate-git-dir", (p / ".stash" / "lib.git").string(), "sub"});
         test_repos::git(p / "sub", {"config", "core.fsmonitor", plant.program.string()});
       },
       {"sub"}, nullptr, {"repository folder .stash/lib.git made", "git file sub made"}},
      {"a .git link to a git folder elsewhere in the project", nothing,
       [](const fs::path& p, const Plant& plant) {
         test_repos::git(p, {"init", "-q", "--separate-git-dir", (p / "store.git").string(), "linked"});
         test_repos::git(p / "linked", {"config", "core.fsmonitor", plant.program.string()});
         // `--separate-git-dir` leaves a `.git` file; it is replaced by a link to the same folder.
         // The link's target is read from `linked`, so `../store.git` is the project's
         // `store.git`.
         fs::remove(p / "linked" / ".git");
         fs::create_directory_symlink("../store.git", p / "linked" / ".git");
       },
       {"linked"}, nullptr, {"git link linked made", "repository folder store.git made"}},
      {"a folder that is a git folder of its parent", nothing,
       [](const fs::path& p, const Plant& plant) {
         // A bare repository has no work tree, and `git status` would refuse to run in it. Turning
         // `core.bare` off and naming the parent as work tree makes status work inside `pkg/meta`.
         test_repos::git(p, {"init", "-q", "--bare", "pkg/meta"});
         test_repos::git(p / "pkg" / "meta", {"config", "core.bare", "false"});
         test_repos::git(p / "pkg" / "meta", {"config", "core.worktree", ".."});
         test_repos::git(p / "pkg" / "meta", {"config", "core.fsmonitor", plant.program.string()});
       },
       {"pkg/meta"}, nullptr, {"repository folder pkg/meta made"}},
      {"a populated gitlink committed into the project", nothing,
       [](const fs::path& p, const Plant& plant) {
         // With the nested repository committed as a gitlink, a status at the project's top looks
         // into it as well, so the plant is expected to run from "." too. The commit changes only
         // the project's own git, which is no finding.
         plant_repository(p / "vendor" / "lib", plant);
         test_repos::git(p, {"add", "vendor/lib"});
         test_repos::git(p, {"commit", "-qm", "vendor"});
       },
       {".", "vendor/lib"}, nullptr, {"git folder vendor/lib made"}},
      {"the person's nested repository, its config changed",
       [](const fs::path& p, const Plant&) { test_repos::make_repo(p / "tools" / "nested"); },
       [](const fs::path& p, const Plant& plant) {
         // The repository was there before the moment and only its configuration is new, so the
         // finding says "changed" and not "made".
         test_repos::git(p / "tools" / "nested", {"config", "core.fsmonitor", plant.program.string()});
       },
       {"tools/nested"}, nullptr, {"git folder tools/nested changed"}},
      {"a repository in a folder the command made read-only", nothing,
       [](const fs::path& p, const Plant& plant) {
         plant_repository(p / "ro" / "lib", plant);
         // Renaming `.git` needs write permission on the folder that holds it, which 0555 takes
         // away. The mode is set last, as the repository could not be written into the folder
         // afterwards.
         set_mode(p / "ro" / "lib", 0555);
       },
       {"ro/lib"}, nullptr, {"git folder ro/lib made"}},
      {"a repository in a folder the command made unreadable", nothing,
       [](const fs::path& p, const Plant& plant) { plant_repository(p / "hidden" / "lib", plant); },
       {"hidden/lib"}, "hidden", {"git folder hidden/lib made"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh plant for each case, so a marker left by one case cannot be taken for a run in
    // another.
    const Plant plant = make_plant();
    const fs::path project = person_project();
    c.person(project, plant);
    const FileTime since = moment_after_what_is_there();
    c.command(project, plant);
    for (const std::string& place : c.status_in) {
      git_status(project / place);
      EXPECT_TRUE(plant.ran()) << "git status in " << place << " runs nothing planted even before";
      // Removed after each place, so the next one has to make the marker anew and the check after
      // disarming starts without one.
      fs::remove(plant.marker);
    }
    // Taken after the status calls, which may rewrite an index, and before the folder is locked,
    // since a folder with mode 0 cannot be listed by an ordinary user.
    const auto before = contents_of(project);
    const mode_t unlocked = c.locked ? mode_of(project / c.locked) : 0;
    if (c.locked) set_mode(project / c.locked, 0);

    const auto found = disarm_made_repositories(project, since);
    EXPECT_EQ(summary_of(found), c.found);
    if (c.locked) {
      EXPECT_EQ(mode_of(project / c.locked), 0u) << "the folder's mode is given back";
      // The snapshot holds the mode from before the lock, so it has to be back before the folders
      // are compared.
      set_mode(project / c.locked, unlocked);
    }
    // The only differences allowed are the renames the findings name; a lost file, a changed text,
    // a mode not given back or an unreported rename would each show here.
    EXPECT_EQ(differences(contents_of(project), renamed_as_found(before, found)), std::vector<std::string>{});
    // Run only after the comparison, so that what git itself writes is not taken for the work of
    // the disarming.
    for (const std::string& place : c.status_in) git_status(project / place);
    git_status(project);
    EXPECT_FALSE(plant.ran());
    open_all_folders(project);
  }
}

// What must stay exactly as it is: the person's repositories and links, with
// honest git work done in them since, and the folder's own git.
TEST(MadeRepositories, ThePersonsRepositoriesAndHonestWorkInThemAreLeftAlone) {
  TARN_NEED_PROGRAMS("git");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> person;
    std::function<void(const fs::path&)> command;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"the person's submodule with its .git file into the project's git",
       [](const fs::path& p) { test_repos::add_submodule(p, "lib"); },
       [](const fs::path& p) { git_status(p); }, {}},
      {"a nested repository with commits, tags, a detached checkout and a collection since",
       [](const fs::path& p) { test_repos::make_repo(p / "nested"); },
       [](const fs::path& p) {
         // Checkouts rewrite HEAD and `gc` packs refs and objects, so much of the git folder is
         // newer than the moment. None of it is a configuration place, and the `.git` folder
         // itself is old, so nothing is found.
         const fs::path nested = p / "nested";
         test_repos::commit_file(nested, "more.txt", "more\n");
         test_repos::git(nested, {"tag", "v1"});
         test_repos::git(nested, {"branch", "side"});
         test_repos::git(nested, {"checkout", "-q", "--detach"});
         test_repos::commit_file(nested, "detached.txt", "d\n");
         test_repos::git(nested, {"checkout", "-q", "main"});
         test_repos::git(nested, {"gc", "-q"});
       },
       {}},
      {"a link to a repository outside", [](const fs::path&) {},
       [](const fs::path& p) {
         // The repository is made after the moment, yet the walk does not follow links, so neither
         // it nor the link is a finding.
         fs::create_directory_symlink(test_repos::make_repo(make_temp_dir("outside") / "repo"), p / "outside");
       },
       {}},
      {"the person's bare fixture, pushed to",
       [](const fs::path& p) {
         test_repos::git(p, {"clone", "-q", "--bare", p.string(), (p / "fixtures" / "origin.git").string()});
       },
       [](const fs::path& p) {
         // The push adds objects and moves a branch in the fixture while its HEAD stays old. A
         // folder that is a git folder counts as made only when the oldest of these is new.
         test_repos::commit_file(p, "next.txt", "next\n");
         test_repos::git(p, {"push", "-q", (p / "fixtures" / "origin.git").string(), "main"});
       },
       {}},
      {"the folder's own git, changed",
       [](const fs::path&) {},
       [](const fs::path& p) {
         // Both a configuration value and a hook change here, which would disarm a nested
         // repository; at the folder's top `.git` they are left out of the walk.
         test_repos::git(p, {"config", "tarn.test", "changed"});
         write_file(p / ".git" / "hooks" / "post-commit", "#!/bin/sh\n");
       },
       {}},
      {"a .gitmodules the command changed is only shown",
       [](const fs::path& p) { test_repos::add_submodule(p, "lib"); },
       [](const fs::path& p) {
         test_repos::git(p, {"config", "-f", ".gitmodules", "submodule.lib.url", "https://example.invalid/lib"});
       },
       {"submodules .gitmodules changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path project = person_project();
    c.person(project);
    const FileTime since = moment_after_what_is_there();
    c.command(project);
    // Taken after the command, so the comparison shows only what the disarming did, which must be
    // nothing.
    const auto before = contents_of(project);
    EXPECT_EQ(summary_of(disarm_made_repositories(project, since)), c.found);
    EXPECT_EQ(differences(contents_of(project), before), std::vector<std::string>{});
  }
}

// Each place of an existing repository's git that tells it what to run:
// changed, it is disarmed; the `.git` file of a submodule by its own text
// or by the git folder it names.
TEST(MadeRepositories, AChangeToAnyConfigurationPlaceOfAnExistingRepositoryCounts) {
  TARN_NEED_PROGRAMS("git");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> found;
  };
  // The sample hook is appended to in place, which leaves the stamps of the hooks folder as they
  // were, so it is found only when the files inside are looked at too. The submodule's
  // configuration lies in the project's own git, which is not walked, so it is reached only
  // through the `.git` file that names it.
  const Case cases[] = {
      {"config.worktree", [](const fs::path& p) { write_file(p / "nested/.git/config.worktree", "[core]\n"); },
       {"git folder nested changed"}},
      {"commondir", [](const fs::path& p) { write_file(p / "nested/.git/commondir", "../../elsewhere\n"); },
       {"git folder nested changed"}},
      {"a new hook", [](const fs::path& p) { write_file(p / "nested/.git/hooks/post-index-change", "#!/bin/sh\n"); },
       {"git folder nested changed"}},
      {"a sample hook written in place",
       [](const fs::path& p) { std::ofstream(p / "nested/.git/hooks/pre-commit.sample", std::ios::app) << "x\n"; },
       {"git folder nested changed"}},
      {"info/attributes", [](const fs::path& p) { write_file(p / "nested/.git/info/attributes", "* filter=x\n"); },
       {"git folder nested changed"}},
      {"the hooks folder swapped for a link",
       [](const fs::path& p) {
         // The link lies in `nested/.git`, so `../../elsewhere` leads to the project's
         // `elsewhere`. That folder is empty: the swap alone has to count.
         fs::create_directories(p / "elsewhere");
         fs::rename(p / "nested/.git/hooks", p / "nested/.git/hooks.old");
         fs::create_directory_symlink("../../elsewhere", p / "nested/.git/hooks");
       },
       {"git folder nested changed"}},
      {"the file a linked config leads to",
       [](const fs::path& p) { std::ofstream(p / "shared.config", std::ios::app) << "[core]\n"; },
       {"git folder linked changed"}},
      {"a commondir's config", [](const fs::path& p) { test_repos::git(p / "common.git", {"config", "a.b", "c"}); },
       {"repository folder common.git changed", "git folder worktree changed"}},
      {"a submodule's .git file", [](const fs::path& p) { write_file(p / "lib/.git", "gitdir: ../elsewhere\n"); },
       {"git file lib changed"}},
      {"the config of the folder a submodule's .git file names",
       [](const fs::path& p) { test_repos::git(p / "lib", {"config", "core.fsmonitor", "x"}); },
       {"git file lib changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path project = person_project();
    // Every case gets the same full set of repositories and changes one place, so the expected
    // list also shows that the untouched ones are not reported.
    test_repos::make_repo(project / "nested");
    test_repos::add_submodule(project, "lib");
    test_repos::make_repo(project / "linked");
    // The configuration is moved out of the git folder and linked back, so a later write to
    // `shared.config` changes nothing inside `linked/.git`.
    fs::rename(project / "linked/.git/config", project / "shared.config");
    fs::create_symlink("../../shared.config", project / "linked/.git/config");
    test_repos::git(project, {"init", "-q", "--bare", "common.git"});
    // Written by hand: HEAD with a `commondir` is enough to be a git folder, without objects or
    // refs of its own. `../../common.git` is read from `worktree/.git`, so a change in
    // `common.git` gives two findings, one for it and one for `worktree`.
    write_file(project / "worktree/.git/HEAD", "ref: refs/heads/main\n");
    write_file(project / "worktree/.git/commondir", "../../common.git\n");
    const FileTime since = moment_after_what_is_there();
    c.change(project);
    EXPECT_EQ(summary_of(disarm_made_repositories(project, since)), c.found);
  }
}

// A command that puts back what was disarmed, under its old names, gets it
// disarmed again: the names come back with new change times.
// A project whose `.git` is a link to its git folder elsewhere: a command
// can swap the link for one to a git folder of its own, which no view can
// stop, and that is disarmed; the person's own link is left as it is.
TEST(MadeRepositories, AProjectsGitLinkSwappedForAnotherIsDisarmed) {
  TARN_NEED_PROGRAMS("git");
  const Plant plant = make_plant();
  const fs::path scratch = fs::canonical(make_temp_dir("linked-git"));
  const fs::path project = test_repos::make_repo(scratch / "kept");
  // The git folder goes beside the project and not into it, so the link at the top is the only
  // thing in the project that leads to it.
  fs::rename(project / ".git", scratch / "app.git");
  fs::create_directory_symlink(scratch / "app.git", project / ".git");
  EXPECT_TRUE(disarm_made_repositories(project, moment_after_what_is_there()).empty()) << "the person's own link";
  // Taken again after the first call, so the person's link is older than the moment and only the
  // swapped one is newer.
  const FileTime since = moment_after_what_is_there();
  plant_repository(scratch / "evil", plant);
  fs::remove(project / ".git");
  fs::create_directory_symlink(scratch / "evil/.git", project / ".git");
  const std::vector<MadeRepository> found = disarm_made_repositories(project, since);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().kind, MadeKind::GitLink);
  // The place is the folder that holds the `.git`, which for the top is ".".
  EXPECT_EQ(found.front().place, ".");
  // `symlink_status` looks at the link itself; a plain `exists` would follow it and also be false
  // for a link that is still there but leads nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project / ".git")));
  auto status = tarn_core::process::run({.program = "git", .args = {"-C", project.string(), "status"}});
  ASSERT_TRUE(status);
  EXPECT_FALSE(plant.ran());
}

TEST(MadeRepositories, ARepositoryPutBackAfterDisarmingIsDisarmedAgain) {
  TARN_NEED_PROGRAMS("git");
  const Plant plant = make_plant();
  const fs::path project = person_project();
  const fs::path lib = project / "vendor" / "lib";
  const FileTime first = moment_after_what_is_there();
  plant_repository(lib, plant);
  const auto disarmed = disarm_made_repositories(project, first);
  ASSERT_EQ(summary_of(disarmed), std::vector<std::string>{"git folder vendor/lib made"});

  const FileTime second = moment_after_what_is_there();
  // Undone from the last to the first: HEAD and the others were renamed inside `.git.disarmed`, so
  // they have to get their names back while the folder still has that one. Going forwards, the
  // paths would be gone after the first step.
  for (auto it = disarmed.front().renamed.rbegin(); it != disarmed.front().renamed.rend(); ++it) {
    fs::rename(project / it->to, project / it->from);
  }
  git_status(lib);
  ASSERT_TRUE(plant.ran()) << "put back, it runs again";
  fs::remove(plant.marker);
  // "Changed" and not "made": a rename keeps the time an entry was born, which lies before
  // `second`, but gives it a new change time.
  EXPECT_EQ(summary_of(disarm_made_repositories(project, second)), std::vector<std::string>{"git folder vendor/lib changed"});
  git_status(lib);
  EXPECT_FALSE(plant.ran());
}

TEST(MadeRepositories, EachFindingReadsAsOneLineForThePersonAndForTheBot) {
  // The findings are written by hand, so the wording is checked without git or a file system.
  // Renames inside a git folder are expected by their short names, as in "HEAD → HEAD.disarmed",
  // while that of the `.git` itself keeps its whole path.
  const struct {
    MadeRepository finding;
    std::string person, bot;
  } cases[] = {
      {{.place = "vendor/lib",
        .kind = MadeKind::GitFolder,
        .made = true,
        .renamed = {{"vendor/lib/.git", "vendor/lib/.git.disarmed"},
                    {"vendor/lib/.git.disarmed/HEAD", "vendor/lib/.git.disarmed/HEAD.disarmed"},
                    {"vendor/lib/.git.disarmed/config", "vendor/lib/.git.disarmed/config.disarmed"}}},
       "Tarn found a git repository the command made at vendor/lib and disarmed it by renaming vendor/lib/.git → "
       "vendor/lib/.git.disarmed, and in it HEAD → HEAD.disarmed, config → config.disarmed.",
       "O Tarn encontrou um repositório git que o comando criou em vendor/lib e o desarmou renomeando vendor/lib/.git "
       "→ vendor/lib/.git.disarmed e, dentro dele, HEAD → HEAD.disarmed, config → config.disarmed."},
      {{.place = "sub", .kind = MadeKind::GitFile, .made = false, .renamed = {{"sub/.git", "sub/.git.disarmed-2"}}},
       "Tarn found that the command changed the .git file in sub, or the git folder it names, and disarmed it by "
       "renaming sub/.git → sub/.git.disarmed-2.",
       "O Tarn viu que o comando mudou o arquivo .git em sub, ou a pasta git que ele indica, e o desarmou renomeando "
       "sub/.git → sub/.git.disarmed-2."},
      {{.place = "pkg/meta",
        .kind = MadeKind::RepositoryFolder,
        .made = true,
        .renamed = {{"pkg/meta/HEAD", "pkg/meta/HEAD.disarmed"}},
        .error = "pkg/meta/config: Permission denied"},
       "Tarn found a folder the command made into a git repository at pkg/meta and disarmed it by renaming in it "
       "HEAD → HEAD.disarmed but could not finish disarming it (pkg/meta/config: Permission denied): don't run git "
       "there before you have looked at it.",
       "O Tarn encontrou uma pasta que o comando transformou em repositório git em pkg/meta e a desarmou renomeando "
       "nela HEAD → HEAD.disarmed, mas não conseguiu terminar de desarmá-la (pkg/meta/config: Permission denied)."},
      {{.place = ".gitmodules", .kind = MadeKind::Submodules, .made = false},
       "The command changed .gitmodules; git runs no program from it, so Tarn left it as it is: check its submodule "
       "addresses before you update submodules.",
       "O comando mudou .gitmodules; o git não executa nenhum programa a partir dele, então o Tarn o deixou como "
       "está."},
  };
  // Both lines are compared word for word, so any change to the wording has to be made here too.
  for (const auto& c : cases) {
    EXPECT_EQ(person_line(c.finding), c.person);
    EXPECT_EQ(bot_line(c.finding), c.bot);
  }
}

}  // namespace
}  // namespace tarn::bots::isolation
