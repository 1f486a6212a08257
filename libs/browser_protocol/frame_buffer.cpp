/*
 * Creates a sealed, shared memory file, maps it, and copies pictures out of its slots. Each copy
 * goes through one path: the byte count is computed, slot, size and mapping are checked, then the
 * bytes are copied while the lock is held. Releasing takes the same lock, so the mapping cannot
 * vanish during a copy.
 */
#include "browser_protocol/frame_buffer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace browser_protocol {

namespace {

FrameBufferError io_error(int code) { return FrameBufferError{FrameBufferError::Kind::Io, std::strerror(code), 0}; }

}  // namespace

std::optional<std::uint64_t> frame_bytes(std::uint32_t width, std::uint32_t height) {
  std::uint64_t bytes = 0;
  // Two 32-bit factors always fit 64 bits, so only the multiplication by four can overflow. 4096 x
  // 2560 gives 41,943,040, exactly one slot.
  if (__builtin_mul_overflow(std::uint64_t{width} * height, std::uint64_t{4}, &bytes)) return std::nullopt;
  return bytes;
}

FrameBufferError FrameBufferError::released() { return {Kind::Io, "the frame memory is released", 0}; }

std::string frame_buffer_error_message(const FrameBufferError& error) {
  switch (error.kind) {
    case FrameBufferError::Kind::Io:
      return fmt::format("frame memory: {}", error.io);
    case FrameBufferError::Kind::NoSlot:
      return fmt::format("slot {} does not exist", error.value);
    case FrameBufferError::Kind::TooLarge:
      return fmt::format("a {} byte frame does not fit a slot of {} bytes", error.value, kSlotBytes);
  }
  return {};
}

FrameBuffer::~FrameBuffer() { release(); }

std::expected<std::unique_ptr<FrameBuffer>, FrameBufferError> FrameBuffer::create() {
  tarn_core::UniqueFd file(::memfd_create("tarn-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (file.get() < 0) return std::unexpected(io_error(errno));
  // A plain truncate passes even when the memory cannot be had and the first
  // write then dies of SIGBUS; reserving the pages fails cleanly instead.
  if (const int code = ::posix_fallocate(file.get(), 0, static_cast<off_t>(kFrameMemoryBytes)); code != 0) {
    // posix_fallocate returns its error code and does not set errno.
    return std::unexpected(io_error(code));
  }
  // Works only because the file was created with MFD_ALLOW_SEALING.
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return std::unexpected(io_error(errno));
  void* memory = ::mmap(nullptr, kFrameMemoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (memory == MAP_FAILED) return std::unexpected(io_error(errno));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FrameBuffer>(new FrameBuffer(std::move(file), static_cast<std::uint8_t*>(memory)));
}

// Uses the numeric process id because /proc/self would name the opening process instead.
std::string FrameBuffer::host_path() const { return fmt::format("/proc/{}/fd/{}", ::getpid(), file_.get()); }

std::expected<std::span<const std::uint8_t>, FrameBufferError> FrameBuffer::read_frame(std::uint64_t slot,
                                                                                     std::uint64_t bytes) const {
  if (slot >= kSlotCount) return std::unexpected(FrameBufferError{FrameBufferError::Kind::NoSlot, {}, slot});
  if (bytes > kSlotBytes) return std::unexpected(FrameBufferError{FrameBufferError::Kind::TooLarge, {}, bytes});
  if (memory_ == nullptr) return std::unexpected(FrameBufferError::released());
  // Slot 3 starts at byte 125,829,120 and ends with the mapping. The span points into shared
  // memory, so it must not outlive the caller's lock.
  return std::span<const std::uint8_t>(memory_ + slot * kSlotBytes, bytes);
}

std::expected<void, FrameBufferError> FrameBuffer::copy_frame(std::uint8_t slot, std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::vector<std::uint8_t>& destination) {
  // An overflowing count becomes the maximum, which the size check then refuses.
  const std::uint64_t bytes = frame_bytes(width, height).value_or(std::numeric_limits<std::uint64_t>::max());
  std::lock_guard hold(lock_);
  auto frame = read_frame(slot, bytes);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // A zero width or height yields an empty span and empties the destination.
  destination.assign(frame->begin(), frame->end());
  return {};
}

void FrameBuffer::release() {
  std::lock_guard hold(lock_);
  // Makes a repeated call harmless, such as the destructor's after an explicit release.
  if (memory_ == nullptr) return;
  ::munmap(memory_, kFrameMemoryBytes);
  memory_ = nullptr;
  file_.reset();
}

}  // namespace browser_protocol
