// Bytes from a terminal-daemon connection: the line reader splits them exactly
// as the protocol defines lines, whatever its chunk size, every line that
// decodes as a request or message writes back to a line that decodes the same,
// and the output message's own reader reads each line as the general one does.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "pty_daemon/line_reader.hpp"
#include "pty_daemon/output_line.hpp"
#include "pty_daemon/protocol.hpp"
#include "pty_daemon/utf8_stream_decoder.hpp"

using tarn_fuzz::check;

namespace {

// The protocol's lines: split at "\n", one "\r" before it dropped, a cut-off
// last line still a line.
std::vector<std::string> expected_lines(std::string_view stream) {
  std::vector<std::string> lines;
  while (!stream.empty()) {
    const std::size_t lf = stream.find('\n');
    std::string_view line = stream.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    stream.remove_prefix(lf + 1);
  }
  return lines;
}

int stream_fd(std::string_view bytes) {
  const int fd = memfd_create("daemon-lines", 0);
  check(fd >= 0, "memfd_create");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0, "writing the stream");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

void round_trip(const std::string& line) {
  const auto general = tarn_core::json::from_json_line<pty_daemon::Message>(line);
  const auto read = pty_daemon::parse_daemon_message(line);
  check(read.has_value() == general.has_value() && (read ? *read == *general : read.error() == general.error()),
        "a line reads the same with or without the output reader");
  if (auto fast = pty_daemon::read_output_line(line)) {
    check(general && *general == pty_daemon::Message(*fast), "the output reader takes only what the general one reads");
  }
  if (!pty_daemon::utf8::is_valid(line)) return;  // the connection drops such lines unread
  if (auto request = pty_daemon::parse_daemon_request(line)) {
    std::string written = pty_daemon::encode_request_line(*request);
    check(!written.empty() && written.back() == '\n', "a request line ends in a line feed");
    written.pop_back();
    auto again = pty_daemon::parse_daemon_request(written);
    check(again.has_value() && *again == *request, "a written request reads back the same");
  }
  if (auto message = pty_daemon::parse_daemon_message(line)) {
    std::string written = pty_daemon::encode_message_line(*message);
    written.pop_back();
    auto again = pty_daemon::parse_daemon_message(written);
    check(again.has_value() && *again == *message, "a written message reads back the same");
    (void)pty_daemon::debug_text(*message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int fd = stream_fd(stream);
  pty_daemon::LineReader reader(fd, chunk);
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.next();
    check(line.has_value(), "reading a memory file never fails");
    if (!*line) break;
    lines.push_back(std::move(**line));
  }
  check(lines == expected_lines(stream), "lines split as the protocol defines them");
  for (const std::string& line : lines) round_trip(line);

  // With a limit, as for the first line of a connection: a longer line is refused.
  constexpr std::size_t kLimit = 48;
  ::lseek(fd, 0, SEEK_SET);
  pty_daemon::LineReader limited(fd, chunk);
  for (const std::string& want : lines) {
    auto line = limited.next(kLimit);
    if (!line) {
      check(want.size() > kLimit, "only a line over the limit is refused");
      break;
    }
    check(*line && **line == want && want.size() <= kLimit, "a line within the limit reads as without one");
  }
  ::close(fd);
  return 0;
}
