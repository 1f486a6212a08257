#include "core/pull_request/pull_request_create.hpp"

#include <algorithm>

#include "core/changes/branch_sync.hpp"
#include "core/git.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::pull_request::pull_request_create {
namespace {

using CreateKind = PullRequestCreateError::Kind;
using changes::ChangeError;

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

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool is_valid_branch_name(std::string_view name) {
  const std::size_t count = text::char_count(name);
  if (count < 1 || count > 200 || name.starts_with('-') || name.find("..") != std::string_view::npos) return false;
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = text::next_code_point(name, at);
    if (text::is_unicode_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\') return false;
  }
  return true;
}

std::vector<std::string> list_bases(std::string_view listing, std::string_view remote) {
  const std::string prefix = std::string(remote) + "/";
  std::vector<std::string> bases;
  for (const std::string& raw : text_lines(listing)) {
    const auto line = text::trim(raw);
    if (!line.starts_with(prefix)) continue;
    const auto name = line.substr(prefix.size());
    if (name.empty() || name == "HEAD") continue;
    bases.emplace_back(name);
  }
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  if (bases.size() > kMaxBases) bases.resize(kMaxBases);
  return bases;
}

std::string pick_default_base(const std::vector<std::string>& bases, const std::optional<std::string>& remote_head,
                              std::string_view remote, std::string_view branch) {
  std::string chosen;
  if (remote_head) {
    std::string_view head = text::trim(*remote_head);
    const std::string prefix = std::string(remote) + "/";
    if (head.starts_with(prefix)) head.remove_prefix(prefix.size());
    if (contains(bases, head)) chosen = std::string(head);
  }
  if (chosen.empty()) {
    chosen = contains(bases, "main") ? "main" : contains(bases, "master") ? "master" : bases.empty() ? "main" : bases[0];
  }
  if (chosen == branch) {
    for (const auto& b : bases) {
      if (b != branch) return b;
    }
  }
  return chosen;
}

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
  if (title.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos || text::char_count(title) > 256) {
    return "the title must be one short line";
  }
  if (request.body.find('\0') != std::string::npos || text::char_count(request.body) > 60'000) {
    return "the description is too long";
  }
  if (!is_valid_branch_name(request.base)) return "the base branch name is not valid";
  return std::nullopt;
}

std::vector<std::string> create_arguments(const CreatePullRequestRequest& request) {
  std::vector<std::string> args = {"pr", "create", "--base=" + request.base,
                                   "--title=" + std::string(text::trim(request.title)), "--body-file=-"};
  if (request.draft) args.emplace_back("--draft");
  return args;
}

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
  auto listing = git::read_text(folder, {"for-each-ref", "--format=%(refname:short)", "refs/remotes/" + remote + "/"});
  if (!listing) return std::unexpected(ChangeError::of(listing.error()));
  PullRequestForm form;
  form.bases = list_bases(*listing, remote);
  std::optional<std::string> remote_head;
  if (auto head = git::read_text(folder, {"symbolic-ref", "--short", "refs/remotes/" + remote + "/HEAD"})) {
    remote_head = std::move(*head);
  }
  form.default_base = pick_default_base(form.bases, remote_head, remote, branch);
  std::vector<std::string> subjects;
  const std::string range = "refs/remotes/" + remote + "/" + form.default_base + "..HEAD";  // never an option
  if (auto log = git::read_text(folder, {"log", "--format=%s", "-n", "20", range})) {
    if (!log->empty()) subjects = text_lines(*log);
  }
  form.suggested_title = suggest_title(subjects, branch);
  form.needs_push = !sync->upstream || sync->ahead != 0;
  form.head_branch = branch;
  form.remote = remote;
  return form;
}

std::expected<CreatedPullRequest, PullRequestFailure> create_pull_request(const std::filesystem::path& folder,
                                                                          const CreatePullRequestRequest& request) {
  if (auto refused = check_request(request)) {
    return std::unexpected(PullRequestCreateError{CreateKind::Invalid, std::move(*refused)});
  }
  auto sync = changes::read_branch_sync(folder);
  if (!sync) return std::unexpected(sync.error());
  if (!sync->upstream || sync->ahead != 0) {
    if (auto pushed = changes::push_branch(folder); !pushed) return std::unexpected(pushed.error());
  }
  auto out = gh::run_gh(create_arguments(request), folder, request.body, kCreateTimeLimit);
  if (!out) {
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
