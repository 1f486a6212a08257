#include "core/git.hpp"

#include <fmt/format.h>

#include "core/process.hpp"

namespace tarn_core::git {
namespace {

// Output beyond this is a failure, not silently shortened text.
constexpr std::size_t kOutputCap = 256u << 20;

std::string join_args(const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return joined;
}

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

GitError io_error(std::error_code code, std::string text) {
  GitError error;
  error.kind = GitError::Kind::Io;
  error.io = code;
  error.io_text = std::move(text);
  return error;
}

}  // namespace

GitCommand::GitCommand(std::filesystem::path folder) : folder_(std::move(folder)) {}

GitCommand& GitCommand::arg(std::string_view value) {
  args_.emplace_back(value);
  return *this;
}

GitCommand& GitCommand::args(std::initializer_list<std::string_view> values) {
  for (auto value : values) args_.emplace_back(value);
  return *this;
}

GitCommand& GitCommand::args(std::span<const std::string> values) {
  args_.insert(args_.end(), values.begin(), values.end());
  return *this;
}

GitCommand& GitCommand::stdin_bytes(std::string bytes) {
  stdin_ = std::move(bytes);
  return *this;
}

GitCommand& GitCommand::time_limit(std::chrono::milliseconds limit) {
  limit_ = limit;
  return *this;
}

GitCommand& GitCommand::literal_pathspecs() {
  literal_ = true;
  return *this;
}

std::string GitError::message() const {
  switch (kind) {
    case Kind::NotInstalled:
      return "git executable not found; install git and make sure it is on PATH";
    case Kind::Failed:
      return fmt::format("git {} failed: {}", args, stderr);
    case Kind::Io:
      return fmt::format("could not run git: {}", io_text);
    case Kind::TimedOut:
      return fmt::format("git {} did not finish in time", args);
  }
  return {};
}

bool GitError::stderr_contains(std::string_view text) const {
  return kind == Kind::Failed && stderr.find(text) != std::string::npos;
}

std::expected<std::string, GitError> run_command(const GitCommand& command) {
  std::error_code ec;
  if (!std::filesystem::is_directory(command.folder(), ec)) {
    return std::unexpected(io_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                    fmt::format("directory does not exist: {}", command.folder().string())));
  }
  process::Command run;
  run.program = "git";
  run.args = command.arguments();
  run.cwd = command.folder();
  run.env.set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}};
  if (command.literal()) {
    run.env.set.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  }
  run.stdin_bytes = command.input();
  run.time_limit = command.limit();
  run.output_cap = kOutputCap;

  auto done = process::run(run);
  if (!done) {
    switch (done.error().kind) {
      case process::ErrorKind::NotFound: {
        GitError error;
        error.kind = GitError::Kind::NotInstalled;
        return std::unexpected(error);
      }
      case process::ErrorKind::TimedOut: {
        GitError error;
        error.kind = GitError::Kind::TimedOut;
        error.args = join_args(command.arguments());
        return std::unexpected(error);
      }
      case process::ErrorKind::Io:
        return std::unexpected(io_error(done.error().code, done.error().message));
    }
  }
  if (!done->success()) {
    GitError error;
    error.kind = GitError::Kind::Failed;
    error.args = join_args(command.arguments());
    error.stderr = std::string(trim(lossy_utf8(done->stderr_bytes)));
    return std::unexpected(error);
  }
  if (done->stdout_truncated) {
    return std::unexpected(io_error(std::make_error_code(std::errc::file_too_large),
                                    fmt::format("the output of git {} is larger than {} bytes",
                                                join_args(command.arguments()), kOutputCap)));
  }
  return std::move(done->stdout_bytes);
}

std::expected<std::string, GitError> output_text(const GitCommand& command) {
  auto bytes = run_command(command);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text = lossy_utf8(*bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::expected<std::string, GitError> output_text(const std::filesystem::path& folder,
                                                 std::initializer_list<std::string_view> arguments) {
  GitCommand command(folder);
  command.args(arguments);
  return output_text(command);
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Replace the longest valid prefix of a broken sequence by one U+FFFD.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      const unsigned char c = byte(j);
      const unsigned char min = got == 0 ? lo : 0x80;
      const unsigned char max = got == 0 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

}  // namespace tarn_core::git
