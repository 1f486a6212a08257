/*
 * Reads whole files with plain system calls and hands writes to the private-file writer, turning
 * each failure into the system's error text.
 */
#include "bots/store/bot_file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/private_file.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots {

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal cut the call short before any data came; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::expected<std::optional<std::string>, std::string> read_text_file_if_any(const std::filesystem::path& path) {
  auto read = read_text_file(path);
  if (read) return std::move(*read);
  std::error_code ec;
  // Looks at the entry itself without following links, so a link whose target is gone is reported
  // as a failure, not as no file. The check comes after the failed read, so a file that reads well
  // costs no extra lookup.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return std::nullopt;
  return std::unexpected(std::move(read.error()));
}

std::expected<void, std::string> write_private(const std::filesystem::path& path, std::string_view bytes) {
  auto written = tarn_core::private_file::write_private_file(path, bytes);
  if (!written) return std::unexpected(written.error().code.message());
  return {};
}

}  // namespace tarn::bots
