#include "browser_protocol/frame_buffer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "support/small_disk.hpp"
#include "support/temp_env.hpp"
#include "support/machine_needs.hpp"

namespace browser_protocol {
namespace {

namespace fs = std::filesystem;

// What the host does: map the same file and paint into a slot.
struct HostSide {
  explicit HostSide(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    memory = static_cast<std::uint8_t*>(::mmap(nullptr, kFrameMemoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
  }
  ~HostSide() { ::munmap(memory, kFrameMemoryBytes); }
  std::uint8_t* slot(std::size_t n) const { return memory + n * kSlotBytes; }
  std::uint8_t* memory = nullptr;
};

TEST(FrameBuffer, TheFileHasFourSlotsOfFortyMebibytesAndFramesAreCopiedOut) {
  const fs::path path = test_support::make_temp_dir() / "frames";
  auto buffer = FrameBuffer::create(path);
  ASSERT_TRUE(buffer) << frame_buffer_error_message(buffer.error());
  EXPECT_EQ(fs::file_size(path), 167'772'160u);
  HostSide host(path);

  // A 2x1 BGRA picture in slot 1.
  const std::uint8_t pixels[] = {1, 2, 3, 255, 4, 5, 6, 128};
  std::copy(std::begin(pixels), std::end(pixels), host.slot(1));
  std::vector<std::uint8_t> copy{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE((*buffer)->copy_frame(1, 2, 1, copy));
  EXPECT_EQ(copy, std::vector<std::uint8_t>(std::begin(pixels), std::end(pixels)));

  // A slot-sized frame in the last slot reaches the last byte of the file.
  host.slot(3)[kSlotBytes - 1] = 77;
  ASSERT_TRUE((*buffer)->copy_frame(3, 4096, 2560, copy));
  EXPECT_EQ(copy.size(), kSlotBytes);
  EXPECT_EQ(copy.back(), 77);

  ASSERT_TRUE((*buffer)->copy_frame(0, 0, 600, copy));
  EXPECT_TRUE(copy.empty());
}

TEST(FrameBuffer, SlotsOutOfRangeOversizedFramesAndReleasedMemoryAreRefusedLeavingTheCopyAlone) {
  auto buffer = FrameBuffer::create(test_support::make_temp_dir() / "frames");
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

  (*buffer)->release();
  auto released = (*buffer)->copy_frame(0, 1, 1, copy);
  ASSERT_FALSE(released);
  EXPECT_EQ(frame_buffer_error_message(released.error()), "frame memory: the frame memory is released");
  // The slot is still checked first.
  EXPECT_EQ(frame_buffer_error_message((*buffer)->copy_frame(9, 1, 1, copy).error()), "slot 9 does not exist");
  EXPECT_EQ(copy, before);
}

TEST(FrameBuffer, AnExistingFileIsNeverTakenOver) {
  const fs::path path = test_support::make_temp_dir() / "frames";
  auto first = FrameBuffer::create(path);
  ASSERT_TRUE(first);
  auto second = FrameBuffer::create(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(frame_buffer_error_message(second.error()), "frame memory: File exists");
  // The refused call did not remove the file the first one made.
  EXPECT_TRUE(fs::exists(path));
}

TEST(FrameBuffer, AFullMemoryFileSystemFailsAtCreationNotAtTheFirstPicture) {
  auto disk = test_support::SmallDisk::mount(16u << 20);
  TARN_NEED(disk, "needs a small disk, but " << disk.error());
  const fs::path path = (*disk)->root() / "frames";
  auto buffer = FrameBuffer::create(path);
  ASSERT_FALSE(buffer);
  EXPECT_EQ(frame_buffer_error_message(buffer.error()), "frame memory: No space left on device");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace browser_protocol
