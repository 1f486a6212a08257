/*
 * Checks default_shell() by changing SHELL for one scope at a time and comparing the pick with a
 * separate lookup in the user database and the list of login shells.
 */
#include "terminal/daemon_host.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn::terminal::daemon_host {
namespace {

// The account's shell as chsh would accept it, read here on its own.
std::string account_login_shell() {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_shell == nullptr || access(entry->pw_shell, X_OK) != 0) return "/bin/sh";
  // Copied because pw_shell points into static storage that a later getpwuid may overwrite.
  const std::string shell = entry->pw_shell;
  // getusershell walks one process-wide cursor, so it is rewound first and closed on both ways
  // out.
  setusershell();
  for (const char* listed = getusershell(); listed != nullptr; listed = getusershell()) {
    if (shell == listed) {
      endusershell();
      return shell;
    }
  }
  endusershell();
  return "/bin/sh";
}

TEST(DefaultShell, ShellWhenItNamesAFileElseTheAccountsLoginShell) {
  {
    test_support::ScopedEnv shell("SHELL", "/bin/sh");
    EXPECT_EQ(default_shell().program, "/bin/sh");
  }
  const std::string account = account_login_shell();
  // The null entry is the unset case.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "/no/such/shell"}) {
    test_support::ScopedEnv shell("SHELL", unusable);
    const ShellCommand chosen = default_shell();
    EXPECT_EQ(chosen.program, account) << (unusable ? unusable : "(unset)");
    EXPECT_EQ(chosen.args, std::vector<std::string>{"-l"});
  }
}

}  // namespace
}  // namespace tarn::terminal::daemon_host
