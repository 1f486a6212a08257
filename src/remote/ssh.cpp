/*
 * Builds ssh commands with a filtered environment, runs commands under limits, and turns process
 * errors, wait statuses and ssh's stderr into single sentences. A caller takes a Command from
 * base_command, appends its own arguments and hands it to one of two runners, which differ in
 * stdin source and kind of limit and meet in run_captured. probe spawns its child directly
 * instead, polling it while a thread drains stderr. Failures travel as the error side of
 * std::expected, and a non-zero exit becomes one only in probe.
 */
#include "remote/ssh.hpp"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/text_rules.hpp"

namespace tarn::remote::ssh {
namespace {

namespace process = tarn_core::process;

// Plain range checks don't depend on the locale as std::isalnum does, and a char with a negative
// value simply fails them.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool passed_variable(std::string_view name) {
  for (auto passed : kPassedVariables) {
    if (passed == name) return true;
  }
  return false;
}

// The process-wide child edit, narrowed to the passed variables, laid over
// what this process has of them.
process::EnvEdit ssh_environment() {
  std::vector<std::pair<std::string, std::string>> vars;
  for (auto name : kPassedVariables) {
    // A variable set to an empty value still gives a non-null pointer and is copied; only an unset
    // one is skipped.
    if (const char* value = std::getenv(std::string(name).c_str())) {
      vars.emplace_back(std::string(name), value);
    }
  }
  const process::EnvEdit edit = process::child_env_edit();
  auto find = [&](std::string_view name) {
    for (auto it = vars.begin(); it != vars.end(); ++it) {
      if (it->first == name) return it;
    }
    return vars.end();
  };
  // Removals come before settings, so a name in both lists ends with its set value. Erasing
  // invalidates iterators, hence a fresh lookup for each name.
  for (const auto& name : edit.unset) {
    if (auto it = find(name); passed_variable(name) && it != vars.end()) vars.erase(it);
  }
  for (const auto& [name, value] : edit.set) {
    if (!passed_variable(name)) continue;
    // Replacing in place keeps one entry per name: LANG=C.UTF-8 here and LANG=en_GB.UTF-8 in the
    // edit leave just the second.
    if (auto it = find(name); it != vars.end()) {
      it->second = value;
    } else {
      vars.emplace_back(name, value);
    }
  }
  // Not among kPassedVariables and added last, so neither this process nor the edit can override
  // or duplicate it.
  vars.emplace_back("SSH_ASKPASS_REQUIRE", "never");
  return process::EnvEdit{.set = std::move(vars), .unset = {}};
}

// The code's text stands alone; the message, which can carry its own prefix, is used only when no
// code is set.
std::string system_text(const process::Error& error) {
  return error.code ? error.code.message() : error.message;
}

}  // namespace

bool alias_valid(std::string_view alias) {
  // Requiring a letter or digit first keeps out names that ssh would parse as options. The
  // emptiness test must precede front(), which is undefined on an empty view.
  if (alias.empty() || alias.size() > 253 || !ascii_alnum(alias.front())) return false;
  for (char c : alias) {
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::expected<Command, std::string> base_command(std::string_view alias) {
  if (!alias_valid(alias)) return std::unexpected(std::string(kAliasMessage));
  Command command;
  command.program = "ssh";
  // env already holds the filtered variables with the process-wide edit merged in. Inheriting, or
  // applying that edit again, would bring back names the filter dropped.
  command.inherit_env = false;
  command.apply_child_env_edit = false;
  command.env = ssh_environment();
  // ssh generally keeps the first value it gets for an option and reads its command line before
  // the config files, so these win over the user's config and over a repeat appended later.
  for (auto option : kFixedOptions) {
    command.args.emplace_back("-o");
    command.args.emplace_back(option);
  }
  return command;
}

std::string single_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell string has no escapes, so this closes it, adds the quote inside
      // double quotes and reopens: a'b becomes 'a'"'"'b'.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Several Io errors are told apart by how their message begins, so these prefixes must match the
// process library's wording. Whatever matches nothing is reported as a failure to start.
std::string runner_failure(const process::Error& error) {
  if (error.kind == process::ErrorKind::TimedOut) return "The remote workspace command timed out.";
  if (error.kind == process::ErrorKind::Io && error.message.starts_with("could not wait")) return system_text(error);
  if (error.kind == process::ErrorKind::Io && error.code == std::errc::file_too_large) {
    return "The remote workspace response exceeded its size limit.";
  }
  if (error.kind == process::ErrorKind::Io && error.message.starts_with(process::kOutputReadFailed)) {
    return fmt::format("Could not read remote workspace output: {}", system_text(error));
  }
  if (error.kind == process::ErrorKind::Io && error.message.starts_with("could not read the input")) {
    return fmt::format("Could not read the input of the remote workspace command: {}", system_text(error));
  }
  return fmt::format("Could not start the remote workspace command: {}", system_text(error));
}

namespace {

// Runs a command whose input and limits are set, capturing both outputs.
std::expected<WorkspaceCommandOutput, std::string> run_captured(Command command) {
  // Past a cap the run ends at once: a flood neither runs on to the limit nor is held.
  command.output_cap = kStdoutCap;
  command.stderr_cap = kStderrCap;
  command.fail_past_cap = true;
  auto ran = process::run(command);
  if (!ran) return std::unexpected(runner_failure(ran.error()));
  return WorkspaceCommandOutput{ran->wait_status, std::move(ran->stdout_bytes), std::move(ran->stderr_bytes)};
}

}  // namespace

std::expected<WorkspaceCommandOutput, std::string> run_workspace_command(Command command, std::string input,
                                                                         std::chrono::milliseconds limit) {
  command.stdin_bytes = std::move(input);
  command.time_limit = limit;
  return run_captured(std::move(command));
}

std::expected<WorkspaceCommandOutput, std::string> run_workspace_upload(Command command,
                                                                        const std::filesystem::path& input,
                                                                        std::chrono::milliseconds stall_limit) {
  command.stdin_file = input;
  // time_limit is left as the caller set it, so this function adds no bound on the total time.
  command.stall_limit = stall_limit;
  return run_captured(std::move(command));
}

std::string status_text(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    // sigabbrev_np returns null for a signal without an abbreviation, and the text then holds the
    // number alone.
    const char* abbrev = ::sigabbrev_np(signal);
    std::string text = abbrev ? fmt::format("signal: {} (SIG{})", signal, abbrev) : fmt::format("signal: {}", signal);
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
}

std::expected<void, std::string> probe(std::string_view alias) {
  auto command = base_command(alias);
  if (!command) return std::unexpected(command.error());
  // ClearAllForwardings drops forwardings set in the user's config, so a check doesn't open their
  // ports. "--" ends option parsing before the alias.
  for (const char* arg : {"-o", "ClearAllForwardings=yes", "--"}) command->args.emplace_back(arg);
  command->args.emplace_back(alias);
  command->args.emplace_back("true");

  auto child = process::spawn(*command, {.in = process::Stdio::Null, .out = process::Stdio::Null,
                                         .err = process::Stdio::Pipe});
  if (!child) {
    if (child.error().kind == process::ErrorKind::NotFound) {
      return std::unexpected(std::string("OpenSSH client was not found. Install OpenSSH and make ssh available on PATH"));
    }
    return std::unexpected(fmt::format("Could not start OpenSSH: {}", system_text(child.error())));
  }

  // Drained to the end so ssh never blocks on a full pipe; only the head is kept.
  std::promise<std::string> kept_promise;
  std::future<std::string> kept = kept_promise.get_future();
  // The thread owns the descriptor and the promise and uses nothing on probe's stack, so it can
  // outlive the call.
  std::thread reader([fd = child->take_stderr(), promise = std::move(kept_promise)]() mutable {
    std::string head;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Appending at most `room` bytes keeps this from underflowing. With 4,000 bytes kept and 500
      // read, 96 are added; from then on room is 0 and reads are discarded.
      const std::size_t room = kProbeErrorCap - head.size();
      head.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    promise.set_value(std::move(head));
  });
  // A process that inherited ssh's stderr can hold the pipe open after ssh ends, and a join would
  // then hang.
  reader.detach();

  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  for (;;) {
    // The exit is tested before the deadline, so a child that ended during the last sleep still
    // reports its real outcome.
    auto done = child->try_wait();
    if (!done) {
      child->kill(SIGKILL);
      (void)child->wait();
      return std::unexpected(fmt::format("Could not check the SSH connection: {}", system_text(done.error())));
    }
    if (*done) {
      const int status = **done;
      if (status == 0) return {};
      const auto now = std::chrono::steady_clock::now();
      // The reader may lag behind the exit, so it gets up to 25 ms, or less near the deadline and
      // zero past it. Without its text the message falls back to the exit status.
      const auto wait = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(25),
                                                                      std::max(deadline - now, {}));
      std::string error_output;
      if (kept.wait_for(wait) == std::future_status::ready) error_output = kept.get();
      return std::unexpected(describe_ssh_failure(tarn_core::text::lossy_utf8(error_output), status_text(status)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL can't be caught, and the wait after it reaps the child so that no zombie stays
      // behind.
      child->kill(SIGKILL);
      (void)child->wait();
      return std::unexpected(std::string("SSH connection check timed out"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// The order of the tests matters: ssh prints "Host key verification failed" after the changed-key
// banner too, so the banner must be looked for first. Matching is case-sensitive.
std::string describe_ssh_failure(std::string_view error_output, std::string_view status) {
  if (error_output.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string_view::npos) {
    return "The SSH host key changed. Verify its fingerprint outside Tarn before reconnecting";
  }
  if (error_output.find("Host key verification failed") != std::string_view::npos) {
    return "The SSH host key isn't trusted. Verify its fingerprint and connect once in your terminal before testing here";
  }
  if (error_output.find("Permission denied") != std::string_view::npos) {
    return "SSH authentication failed. Check that the host has your public key and your SSH key or agent is ready";
  }
  std::string_view rest = error_output;
  for (;;) {
    // Without a newline `end` is npos and substr takes all that remains, so an unterminated last
    // line is examined before the loop ends.
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos) {
      return fmt::format("SSH connection check failed: {}", tarn_core::text::first_chars(line, 300));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return fmt::format("SSH connection check failed ({})", status);
}

}  // namespace tarn::remote::ssh
