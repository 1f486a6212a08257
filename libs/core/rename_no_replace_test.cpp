/*
 * Checks the hard-link path of the rename by having the kernel refuse renameat2, then trying a
 * free name, a taken name and a folder. All steps run in a death test's child process, so the
 * refusal does not reach other tests.
 */
#include "core/rename_no_replace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/private_file.hpp"
#include "support/older_kernel.hpp"
#include "support/temp_env.hpp"

namespace tarn_core {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// On a file system that answers the no-replace rename with EINVAL (NFS), a
// file still moves only to a free name, and a file created only if absent
// never replaces one that is there.
bool without_the_no_replace_rename_nothing_is_replaced() {
  const fs::path folder = test_support::make_temp_dir("no-replace");
  write_file(folder / "new", "new");
  write_file(folder / "taken", "kept");
  fs::create_directory(folder / "sub");
  // The entries are made before the refusal; if it cannot be set up, the child exits with 1 and
  // the test fails.
  if (!test_support::refuse_system_call(SYS_renameat2, EINVAL)) return false;

  const bool moved = rename_no_replace(AT_FDCWD, (folder / "new").string(), (folder / "free").string()).has_value();
  const auto onto_taken = rename_no_replace(AT_FDCWD, (folder / "free").string(), (folder / "taken").string());
  // linkat refuses a folder with EPERM, so the EINVAL of the first attempt is what comes back.
  const auto folder_moved = rename_no_replace(AT_FDCWD, (folder / "sub").string(), (folder / "sub2").string());
  auto pending = private_file::prepare_file(folder / "taken", "replaced", 0600, private_file::Links::Follow);
  const auto committed = pending ? pending->commit(true) : std::unexpected(pending.error());

  // The old name being gone shows that the link was followed by the unlink.
  return moved && !fs::exists(folder / "new") && read_file(folder / "free") == "new" &&
         !onto_taken && onto_taken.error().value() == EEXIST && read_file(folder / "taken") == "kept" &&
         !folder_moved && folder_moved.error().value() == EINVAL && fs::is_directory(folder / "sub") &&
         !committed && committed.error().code.value() == EEXIST && read_file(folder / "taken") == "kept";
}

TEST(RenameNoReplaceDeathTest, WithoutTheNoReplaceRenameNothingIsReplaced) {
  // This style starts the test program afresh for the child instead of continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(without_the_no_replace_rename_nothing_is_replaced() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn_core
