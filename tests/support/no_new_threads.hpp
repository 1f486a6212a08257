#pragma once
// A process that can start no thread, for as long as the object lives: a
// real shortage, as a machine at its task limit has one.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace test_support {

/// While it lives this process can start no thread: its processes are limited
/// to none, and its real user is not root, whom that limit never binds.
class NoNewThreads {
 public:
  NoNewThreads() {
    ::getrlimit(RLIMIT_NPROC, &before_);
    was_root_ = ::getuid() == 0;
    // The saved user stays root, so root can be taken back.
    if (was_root_) {
      EXPECT_EQ(::setresuid(65534, 65534, 0), 0);
    }
    const rlimit none{0, before_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
  }
  ~NoNewThreads() {
    if (was_root_) {
      EXPECT_EQ(::setresuid(0, 0, 0), 0);
    }
    EXPECT_EQ(::setrlimit(RLIMIT_NPROC, &before_), 0);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  rlimit before_{};
  bool was_root_ = false;
};

}  // namespace test_support
