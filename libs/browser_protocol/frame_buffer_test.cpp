#include "browser_protocol/frame_buffer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace browser_protocol {
namespace {

// What the host does: open the memory by the path it was given, map it and paint into a slot.
struct HostSide {
  explicit HostSide(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    memory = static_cast<std::uint8_t*>(::mmap(nullptr, kFrameMemoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  }
  ~HostSide() {
    ::munmap(memory, kFrameMemoryBytes);
    ::close(fd);
  }
  std::uint8_t* slot(std::size_t n) const { return memory + n * kSlotBytes; }
  off_t size() const {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_size : -1;
  }
  int fd = -1;
  std::uint8_t* memory = nullptr;
};

TEST(FrameBuffer, TheMemoryHasFourSlotsOfFortyMebibytesAndFramesAreCopiedOut) {
  auto buffer = FrameBuffer::create();
  ASSERT_TRUE(buffer) << frame_buffer_error_message(buffer.error());
  HostSide host((*buffer)->host_path());
  ASSERT_NE(host.memory, MAP_FAILED);
  EXPECT_EQ(host.size(), 167'772'160);

  // A 2x1 BGRA picture in slot 1.
  const std::uint8_t pixels[] = {1, 2, 3, 255, 4, 5, 6, 128};
  std::copy(std::begin(pixels), std::end(pixels), host.slot(1));
  std::vector<std::uint8_t> copy{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE((*buffer)->copy_frame(1, 2, 1, copy));
  EXPECT_EQ(copy, std::vector<std::uint8_t>(std::begin(pixels), std::end(pixels)));

  // A slot-sized frame in the last slot reaches the last byte of the file.
  host.slot(3)[kSlotBytes - 1] = 77;
  ASSERT_TRUE((*buffer)->copy_frame(3, 4096, 2560, copy));
  ASSERT_EQ(copy.size(), kSlotBytes);
  EXPECT_EQ(copy.back(), 77);

  ASSERT_TRUE((*buffer)->copy_frame(0, 0, 600, copy));
  EXPECT_TRUE(copy.empty());
}

TEST(FrameBuffer, SlotsOutOfRangeOversizedFramesAndReleasedMemoryAreRefusedLeavingTheCopyAlone) {
  auto buffer = FrameBuffer::create();
  ASSERT_TRUE(buffer);
  const std::vector<std::uint8_t> before{1, 2, 3};
  std::vector<std::uint8_t> copy = before;

  auto no_slot = (*buffer)->copy_frame(4, 1, 1, copy);
  ASSERT_FALSE(no_slot);
  EXPECT_EQ(frame_buffer_error_message(no_slot.error()), "slot 4 does not exist");

  auto too_large = (*buffer)->copy_frame(0, 3840, 2731, copy);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(frame_buffer_error_message(too_large.error()),
            "a 41948160 byte frame does not fit a slot of 41943040 bytes");

  // Width times height times four is counted in 64 bits, so it cannot wrap to a small size.
  auto wrapped = (*buffer)->copy_frame(0, 0x80000000u, 2, copy);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().value, 0x80000000ull * 2 * 4);
  // Nor at 64 bits, where 2^31 x 2^31 x 4 would come to nothing.
  auto beyond = (*buffer)->copy_frame(0, 1u << 31, 1u << 31, copy);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind, FrameBufferError::Kind::TooLarge);

  (*buffer)->release();
  auto released = (*buffer)->copy_frame(0, 1, 1, copy);
  ASSERT_FALSE(released);
  EXPECT_EQ(frame_buffer_error_message(released.error()), "frame memory: the frame memory is released");
  // The slot is still checked first.
  EXPECT_EQ(frame_buffer_error_message((*buffer)->copy_frame(9, 1, 1, copy).error()), "slot 9 does not exist");
  EXPECT_EQ(copy, before);
}

TEST(FrameBuffer, AHostCannotShrinkTheMemoryFromUnderACopy) {
  auto buffer = FrameBuffer::create();
  ASSERT_TRUE(buffer);
  HostSide host((*buffer)->host_path());
  ASSERT_NE(host.memory, MAP_FAILED);
  host.slot(3)[kSlotBytes - 1] = 91;
  for (off_t length : {off_t{0}, off_t{kSlotBytes}}) {
    errno = 0;
    EXPECT_NE(::ftruncate(host.fd, length), 0) << length;
    EXPECT_EQ(errno, EPERM);
  }
  // Nor can it lift the seal, or add one that would stop the desktop's writes.
  EXPECT_NE(::fcntl(host.fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
  EXPECT_EQ(::fcntl(host.fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_SEAL);
  EXPECT_EQ(host.size(), 167'772'160);
  std::vector<std::uint8_t> copy;
  ASSERT_TRUE((*buffer)->copy_frame(3, 4096, 2560, copy));
  EXPECT_EQ(copy.back(), 91);
}

}  // namespace
}  // namespace browser_protocol
