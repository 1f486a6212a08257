/*
 * Maps the desktop's frame file into memory once and then decodes each screencast picture straight
 * into it. open() builds the mapping and the decoder, and the object owns both until it is
 * destroyed. write_jpeg() takes the first slot not marked in lent_, turns base64 into JPEG bytes
 * and those into pixels, and marks the slot only at the end. release() clears the mark, so a slot
 * is written again only after that.
 */
#include "frame_writer.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tarn_browser_host {

namespace bp = browser_protocol;

std::expected<FrameWriter, std::string> FrameWriter::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("frame memory {}: {}", path.string(), std::strerror(errno)));
  struct stat info {};
  // The length is checked before mapping because touching mapped pages past the end of a shorter
  // file would kill the process with SIGBUS instead of giving an error.
  if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < bp::kFrameMemoryBytes) {
    ::close(fd);
    return std::unexpected(fmt::format("frame memory {}: shorter than {} bytes", path.string(), bp::kFrameMemoryBytes));
  }
  void* memory = ::mmap(nullptr, bp::kFrameMemoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved at once, since close() may overwrite errno. The mapping itself outlives the descriptor.
  const int code = errno;
  ::close(fd);
  if (memory == MAP_FAILED)
    return std::unexpected(fmt::format("frame memory {}: {}", path.string(), std::strerror(code)));
  tjhandle decoder = tjInitDecompress();
  if (decoder == nullptr) {
    ::munmap(memory, bp::kFrameMemoryBytes);
    return std::unexpected(std::string("the JPEG decoder could not be made"));
  }
  return FrameWriter(static_cast<std::uint8_t*>(memory), decoder);
}

// Takes both pointers out of `other`, whose destructor then skips them; otherwise the mapping and
// the decoder would be freed twice.
FrameWriter::FrameWriter(FrameWriter&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      decoder_(std::exchange(other.decoder_, nullptr)),
      lent_(other.lent_) {}

FrameWriter::~FrameWriter() {
  if (decoder_ != nullptr) tjDestroy(static_cast<tjhandle>(decoder_));
  if (memory_ != nullptr) ::munmap(memory_, bp::kFrameMemoryBytes);
}

bool FrameWriter::has_free_slot() const {
  for (bool lent : lent_) {
    if (!lent) return true;
  }
  return false;
}

std::expected<WrittenFrame, std::string> FrameWriter::write_jpeg(std::string_view base64) {
  std::size_t slot = 0;
  while (slot < lent_.size() && lent_[slot]) ++slot;
  if (slot == lent_.size()) return std::unexpected(std::string("every slot is in use"));

  // Room for the decoded bytes, rounded up: 8 characters hold at most 6 bytes and get 8 / 4 * 3 +
  // 3 = 9. The buffer is a member, so its memory is reused from frame to frame.
  jpeg_.resize(base64.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(jpeg_.data()), jpeg_.size(), base64.data(), base64.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("the frame is not valid base64"));
  }
  auto* decoder = static_cast<tjhandle>(decoder_);
  auto* bytes = reinterpret_cast<unsigned char*>(jpeg_.data());
  int width = 0, height = 0, subsampling = 0, colours = 0;
  if (tjDecompressHeader3(decoder, bytes, length, &width, &height, &subsampling, &colours) != 0) {
    return std::unexpected(fmt::format("the frame is not a JPEG: {}", tjGetErrorStr2(decoder)));
  }
  const std::uint64_t size = std::uint64_t(width) * std::uint64_t(height) * 4;
  if (width <= 0 || height <= 0 || size > bp::kSlotBytes) {
    return std::unexpected(fmt::format("a {}x{} frame does not fit a slot", width, height));
  }
  // BGRA with opaque alpha is cairo's premultiplied ARGB32 as it stands.
  std::uint8_t* target = memory_ + slot * bp::kSlotBytes;
  // A nonzero result may be a mere warning, as for a truncated JPEG; what was decoded is then
  // still used. After a fatal error the slot may be half written but is still unmarked, so the
  // next frame can take it.
  if (tjDecompress2(decoder, bytes, length, target, width, width * 4, height, TJPF_BGRA, 0) != 0 &&
      tjGetErrorCode(decoder) == TJERR_FATAL) {
    return std::unexpected(fmt::format("the frame could not be decoded: {}", tjGetErrorStr2(decoder)));
  }
  lent_[slot] = true;
  return WrittenFrame{static_cast<std::uint8_t>(slot), static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(height)};
}

void FrameWriter::release(std::uint8_t slot) {
  if (slot < lent_.size()) lent_[slot] = false;
}

}  // namespace tarn_browser_host
