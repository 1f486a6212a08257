#pragma once
// A byte source read in large pieces and handed out in the small ones the
// frame reader asks for (a prefix byte, three more, then the text), so a
// stream of frames costs one read per piece of the pipe rather than three
// per frame.

#include <cstring>
#include <string>
#include <vector>

#include "remote_wire/frame_codec.hpp"

namespace remote_wire {

class BufferedSource final : public ByteSource {
 public:
  explicit BufferedSource(ByteSource& inner, std::size_t size = 65'536) : inner_(inner), buffer_(size) {}

  std::expected<std::size_t, std::string> read_some(char* into, std::size_t size) override {
    if (at_ == end_) {
      // A large request goes straight to its destination.
      if (size >= buffer_.size()) return inner_.read_some(into, size);
      auto got = inner_.read_some(buffer_.data(), buffer_.size());
      if (!got || *got == 0) return got;
      at_ = 0;
      end_ = *got;
    }
    const std::size_t n = std::min(size, end_ - at_);
    std::memcpy(into, buffer_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  ByteSource& inner_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

}  // namespace remote_wire
