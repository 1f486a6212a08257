/*
 * Checks a link and passes it to the first opener program that can be started.
 * `open_link_blocking` supplies the desktop's list to `open_link_with`, which tests the link
 * before it starts anything and then waits for the opener. An opener that cannot start makes way
 * for the next one; one that did start settles the result, even when it fails.
 */
#include "program/links.hpp"

#include <sys/wait.h>

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/process.hpp"
#include "core/text_rules.hpp"
#include "ipc/command.hpp"

namespace tarn::links {
namespace {

constexpr std::string_view kXdgOpen[] = {"xdg-open"};
constexpr std::string_view kGioOpen[] = {"gio", "open"};
// The entries are spans that own nothing; they refer to the two arrays above, which live as long
// as the program.
constexpr OpenerArgv kDesktopOpeners[] = {kXdgOpen, kGioOpen};

}  // namespace

bool is_openable_link(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme) || text.size() <= kScheme.size()) {
    return false;
  }
  // The loop has no increment of its own: decoding moves `i` past each code point. Text that does
  // not decode is refused as well.
  for (std::size_t i = 0; i < text.size();) {
    auto cp = tarn_core::text::decode_code_point(text, i);
    if (!cp || tarn_core::text::is_unicode_space(*cp) || tarn_core::text::is_control(*cp)) {
      return false;
    }
  }
  return true;
}

std::expected<void, error::AppError> open_link_with(std::string_view url, std::span<const OpenerArgv> openers) {
  using error::AppError;
  if (!is_openable_link(url)) {
    return std::unexpected(AppError::InvalidLink{});
  }
  // Stays the answer when `openers` is empty; otherwise the last failed start replaces it.
  std::string last_failure = "no opener program is configured";
  for (const auto& opener : openers) {
    std::vector<std::string> argv(opener.begin(), opener.end());
    // The link goes last, as one argument: for gio the program is "gio" and its arguments are
    // "open" and the link.
    argv.emplace_back(url);
    auto ran = tarn_core::process::run_detached_streams(
        {.program = argv[0], .args = {argv.begin() + 1, argv.end()}});
    if (!ran) {
      const auto& error = ran.error();
      last_failure = fmt::format("could not start {}: {}", argv[0],
                                 error.code ? std::strerror(error.code.value()) : error.message);
      continue;
    }
    const int status = *ran;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return {};
    }
    // A normal exit with a code other than 0 ends the search here, because the opener may already
    // have acted on the link.
    if (WIFEXITED(status)) {
      return std::unexpected(AppError::OpenLink{fmt::format("{} exited with status {}", argv[0], WEXITSTATUS(status))});
    }
    return std::unexpected(AppError::OpenLink{fmt::format("{} was ended by signal {}", argv[0], WTERMSIG(status))});
  }
  return std::unexpected(AppError::OpenLink{last_failure});
}

std::expected<void, error::AppError> open_link_blocking(std::string url) { return open_link_with(url, kDesktopOpeners); }

constinit const ipc::CommandEntry kOpenLinkCommand =
    ipc::command<&open_link_blocking>({.name = "open_link",
                                       .args = {"url"},
                                       .run = ipc::RunMode::Blocking,
                                       .doc = "Opens a link in the browser. Only `https` links are opened."});

}  // namespace tarn::links
