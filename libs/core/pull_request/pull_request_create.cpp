/*
 * Prepares and opens a pull request through gh. pull_request_form reads the branch's sync state,
 * the possible bases and recent commit subjects to prefill a form; create_pull_request checks the
 * filled request, pushes if needed, runs gh and takes the link from its output. Errors are either
 * a ChangeError from the git side or a PullRequestCreateError from the checks and gh. The two
 * steps share no state, so the second reads the sync state again.
 */
#include "core/pull_request/pull_request_create.hpp"

#include <algorithm>

#include "core/changes/branch_sync.hpp"
#include "core/git.hpp"
#include "core/text_rules.hpp"
#include "core/worktree_manager.hpp"

namespace tarn_core::pull_request::pull_request_create {
namespace {

using CreateKind = PullRequestCreateError::Kind;
using changes::ChangeError;

// Keeps blank lines and inner spaces and drops one "\r" at a line's end: "a\r\n\nb\n" gives "a",
// "" and "b". A final newline adds no empty line.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

// Length is counted in characters, not bytes. Refusing a leading "-" and ".." keeps the name from
// reading as an option or as a git range.
bool is_valid_branch_name(std::string_view name) {
  const std::size_t count = text::char_count(name);
  if (count < 1 || count > 200 || name.starts_with('-') || name.find("..") != std::string_view::npos) return false;
  for (std::size_t at = 0; at < name.size();) {
    // next_code_point moves `at` forward; the loop has no other step. Whole code points are needed
    // to notice spaces and control characters beyond ASCII.
    const char32_t c = text::next_code_point(name, at);
    if (text::is_unicode_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\') return false;
  }
  return true;
}

// A single commit names the pull request by its subject. With none or several the branch does:
// "fix-login_page" becomes "Fix login page".
std::string suggest_title(const std::vector<std::string>& subjects, std::string_view branch) {
  if (subjects.size() == 1) return subjects[0];
  std::string name(branch);
  std::replace(name.begin(), name.end(), '-', ' ');
  std::replace(name.begin(), name.end(), '_', ' ');
  return text::upper_first(text::trim(name));
}

std::optional<std::string> check_request(const CreatePullRequestRequest& request) {
  const std::string_view title = text::trim(request.title);
  if (title.empty()) return "the pull request needs a title";
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character. The check runs on the trimmed title, so a newline at the very end is accepted, and
  // create_arguments trims it off again.
  if (title.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos || text::char_count(title) > 256) {
    return "the title must be one short line";
  }
  if (request.body.find('\0') != std::string::npos || text::char_count(request.body) > 60'000) {
    return "the description is too long";
  }
  if (!is_valid_branch_name(request.base)) return "the base branch name is not valid";
  return std::nullopt;
}

// "--body-file=-" makes gh read the description from standard input, so the caller must pass
// request.body there. The "=" forms keep a title that begins with "-" from being taken for an
// option.
std::vector<std::string> create_arguments(const CreatePullRequestRequest& request) {
  std::vector<std::string> args = {"pr", "create", "--base=" + request.base,
                                   "--title=" + std::string(text::trim(request.title)), "--body-file=-"};
  if (request.draft) args.emplace_back("--draft");
  return args;
}

// Phrases are looked for in a lowered copy, while Failed keeps the original spelling. The login
// check comes first and so wins over the other phrases.
PullRequestCreateError classify_create_failure(std::string_view stderr_text) {
  const std::string lowered = text::lower_ascii(stderr_text);
  if (asks_for_login(lowered)) return {CreateKind::NotLoggedIn, {}};
  if (lowered.find("already exists") != std::string::npos) return {CreateKind::AlreadyExists, {}};
  if (lowered.find("no commits between") != std::string::npos) return {CreateKind::NoCommits, {}};
  return {CreateKind::Failed, std::string(text::trim(stderr_text))};
}

std::expected<PullRequestForm, PullRequestFailure> pull_request_form(const std::filesystem::path& folder) {
  auto sync = changes::read_branch_sync(folder);
  if (!sync) return std::unexpected(sync.error());
  if (!sync->branch) return std::unexpected(ChangeError::with(ChangeError::Kind::SyncUnavailable, "the branch is detached"));
  if (!sync->remote) {
    return std::unexpected(
        ChangeError::with(ChangeError::Kind::SyncUnavailable, "there is no remote to open a pull request on"));
  }
  const std::string& remote = *sync->remote;
  const std::string& branch = *sync->branch;
  auto bases = git::worktree_manager::remote_bases(folder, remote, branch);
  if (!bases) return std::unexpected(ChangeError::of(bases.error()));
  PullRequestForm form;
  form.bases = std::move(bases->bases);
  form.default_base = std::move(bases->default_base);
  std::vector<std::string> subjects;
  // With remote "origin" and base "main" this is "refs/remotes/origin/main..HEAD": the commits on
  // the branch that the base lacks.
  const std::string range = "refs/remotes/" + remote + "/" + form.default_base + "..HEAD";  // never an option
  // A failed log does not fail the form; the title then comes from the branch name. Twenty
  // subjects are plenty, as suggest_title only asks whether there is exactly one.
  if (auto log = git::read_text(folder, {"log", "--format=%s", "-n", "20", range})) {
    if (!log->empty()) subjects = text_lines(*log);
  }
  form.suggested_title = suggest_title(subjects, branch);
  // The same condition decides the push in create_pull_request; keep the two alike, or the form
  // would announce something else than what happens.
  form.needs_push = !sync->upstream || sync->ahead != 0;
  form.head_branch = branch;
  form.remote = remote;
  return form;
}

std::expected<CreatedPullRequest, PullRequestFailure> create_pull_request(const std::filesystem::path& folder,
                                                                          const CreatePullRequestRequest& request) {
  // Checked before anything is pushed, so a refused request leaves the remote as it was.
  if (auto refused = check_request(request)) {
    return std::unexpected(PullRequestCreateError{CreateKind::Invalid, std::move(*refused)});
  }
  auto sync = changes::read_branch_sync(folder);
  if (!sync) return std::unexpected(sync.error());
  // A pull request shows what is on the remote, so a branch without an upstream or with unpushed
  // commits goes up first. If gh fails afterwards, the push stays done.
  if (!sync->upstream || sync->ahead != 0) {
    if (auto pushed = changes::push_branch(folder); !pushed) return std::unexpected(pushed.error());
  }
  auto out = gh::run_gh(create_arguments(request), folder, request.body, kCreateTimeLimit);
  if (!out) {
    // Each kind returns, so past this block `out` holds gh's output.
    switch (out.error().kind) {
      case gh::GhOutcome::Kind::NotFound: return std::unexpected(PullRequestCreateError{CreateKind::NotInstalled, {}});
      case gh::GhOutcome::Kind::TimedOut: return std::unexpected(PullRequestCreateError{CreateKind::TimedOut, {}});
      case gh::GhOutcome::Kind::Io:
        return std::unexpected(PullRequestCreateError{CreateKind::Failed, out.error().text});
      case gh::GhOutcome::Kind::Exited: return std::unexpected(classify_create_failure(out.error().text));
    }
  }
  for (const std::string& line : text_lines(*out)) {
    const auto trimmed = text::trim(line);
    if (trimmed.starts_with("https://")) return CreatedPullRequest{std::string(trimmed)};
  }
  return std::unexpected(PullRequestCreateError{CreateKind::Failed, "gh did not print the pull request link"});
}

}  // namespace tarn_core::pull_request::pull_request_create
