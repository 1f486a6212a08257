// Managed checkouts of an ssh:// origin served by a private OpenSSH server,
// through the host's own ssh with the hardened options.

#include <gtest/gtest.h>

#include "core/test_repos.hpp"
#include "remote/local_sshd_test_support.hpp"
#include "server/managed_checkout.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::checkout {
namespace {

namespace fs = std::filesystem;
using test_repos::git;

TEST(ManagedCheckoutOverSsh, CloneAndBootstrapAnSshOriginThenReuseThemWithoutTheServer) {
  TARN_NEED_PRIVATE_SSHD(false);
  auto sshd = tarn::remote::test_sshd::LocalSshd::start();
  ASSERT_TRUE(sshd) << "the private sshd did not start";
  sshd->add_alias("origin-host", sshd->known_line(), sshd->user_key());
  test_support::ScopedEnv home("HOME", sshd->home().c_str());
  const std::string path = sshd->client_path();
  test_support::ScopedEnv search("PATH", path.c_str());

  const fs::path work = test_repos::make_repo(test_support::make_temp_dir("ssh-work") / "app");
  const fs::path bare = fs::canonical(work.parent_path()) / "app.git";
  test_repos::add_bare_origin(work, bare);
  const std::string origin = "ssh://origin-host" + bare.string();

  auto cloned = handle_checkout_request({origin, {}, {}, {}});
  ASSERT_TRUE(cloned) << cloned.error().message();
  EXPECT_EQ(cloned->branch, "main");
  EXPECT_EQ(cloned->head, git(work, {"rev-parse", "main"}));
  auto bootstrapped = handle_checkout_request({origin, "main", {}, "tarn/ssh"});
  ASSERT_TRUE(bootstrapped) << bootstrapped.error().message();
  EXPECT_EQ(bootstrapped->branch, "tarn/ssh");
  EXPECT_EQ(bootstrapped->git_common_dir, cloned->git_common_dir);

  // With the server gone, the same requests are answered from the host's folders.
  sshd.reset();
  auto again = handle_checkout_request({origin, "main", {}, "tarn/ssh"});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *bootstrapped);
  auto fresh = handle_checkout_request({origin, "main", {}, "tarn/other"});
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message(),
            "The SSH host could not read the Git origin. Check repository access and trusted SSH keys on that host.");
}

}  // namespace
}  // namespace tarn_server::checkout
