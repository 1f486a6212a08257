/*
 * Checks draining on a real pipe, for the cap and the end of the stream, and on a directory, for a
 * failing read.
 */
#include "core/capped_read.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/unique_fd.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::capped_read {
namespace {

TEST(CappedRead, KeepsUpToTheCapThenSeesTheEnd) {
  int fds[2];
  // Without O_NONBLOCK the first drain would block after the 16 bytes, as the write end is still
  // open.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "0123456789abcdef", 16), 16);

  Stream stream{.bytes = {}, .cap = 10};
  const Drained open = drain(read_end.get(), stream);
  EXPECT_EQ(open.state, State::Open);
  EXPECT_TRUE(open.moved);
  EXPECT_EQ(stream.bytes, "0123456789");
  EXPECT_TRUE(stream.truncated);

  // Closing the only write end turns "nothing now" into an end of file.
  write_end.reset();
  EXPECT_EQ(drain(read_end.get(), stream).state, State::Ended);
}

TEST(CappedRead, AFailedReadIsNotAnEnd) {
  // A directory opens for reading, but read on it fails with EISDIR.
  UniqueFd folder(::open(test_support::make_temp_dir("capped-read").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  Stream stream{.bytes = {}, .cap = 10};
  const Drained failed = drain(folder.get(), stream);
  EXPECT_EQ(failed.state, State::Failed);
  EXPECT_EQ(failed.error, EISDIR);
}

}  // namespace
}  // namespace tarn_core::capped_read
