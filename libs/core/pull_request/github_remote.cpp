/*
 * Asks gh for the signed-in account and has it create a repository with the remote origin. Both
 * public calls build an argument list, run gh under a time limit and turn a failed outcome into a
 * GhError through gh_error_of. The name rules stand in front of the creating call, so a refused
 * name starts no process.
 */
#include "core/pull_request/github_remote.hpp"

#include <optional>

#include "core/git.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::pull_request::github_remote {
namespace {

// Spelled out because std::isalnum follows the locale and is undefined for the negative char
// values that UTF-8 bytes can have.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Trims each line and drops blank ones: "acme\n\n github \n" gives "acme" and "github". The break
// on npos matters, since npos + 1 wraps to 0 and the loop would never end.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text::trim(text.substr(0, end));
    if (!line.empty()) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

bool is_valid_owner(std::string_view owner) {
  if (owner.empty() || owner.size() > 39 || owner.front() == '-' || owner.back() == '-') return false;
  for (char c : owner) {
    if (!ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_valid_repo_name(std::string_view name) {
  // Bytes are counted, which equals characters for any name that passes the ASCII check below.
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

std::vector<std::string> repo_create_args(const CreateRemoteRequest& request, const std::filesystem::path& folder) {
  std::vector<std::string> args = {"repo",
                                   "create",
                                   request.owner + "/" + request.name,
                                   request.visibility == RepoVisibility::Private ? "--private" : "--public",
                                   "--source=" + git::lossy_utf8(folder.string()),
                                   "--remote=origin"};
  if (request.push) args.emplace_back("--push");
  return args;
}

std::expected<GitHubAccount, GhError> github_account() {
  const std::vector<std::string> user = {"api", "user", "--jq", ".login"};
  // Without a login there is no account, so this failure ends the call.
  auto login = gh::run_gh(user, std::nullopt, {}, kAccountTimeLimit);
  if (!login) return std::unexpected(gh_error_of(login.error()));
  GitHubAccount account{std::string(text::trim(*login)), {}};
  const std::vector<std::string> orgs = {"api", "user/orgs", "--jq", ".[].login"};
  // The organisations only widen the owner picker: the account stands without them.
  if (auto listed = gh::run_gh(orgs, std::nullopt, {}, kAccountTimeLimit)) account.organizations = lines_of(*listed);
  return account;
}

std::expected<void, GhError> create_github_remote(const std::filesystem::path& folder,
                                                  const CreateRemoteRequest& request) {
  // The owner is checked first, so its message wins when both names are bad. A valid owner cannot
  // begin with "-", which keeps "owner/name" from reading as an option.
  if (!is_valid_owner(request.owner)) {
    return std::unexpected(GhError{GhError::Kind::Message, "the account name has characters GitHub does not allow"});
  }
  if (!is_valid_repo_name(request.name)) {
    return std::unexpected(
        GhError{GhError::Kind::Message, "the repository name has characters GitHub does not allow"});
  }
  auto out = gh::run_gh(repo_create_args(request, folder), folder, {}, kCreateTimeLimit);
  if (!out) return std::unexpected(gh_error_of(out.error()));
  return {};
}

}  // namespace tarn_core::pull_request::github_remote
