/*
 * Turns failures of gh into typed errors and those errors into the sentences the user reads.
 * gh_error_of maps how a gh call ended to a GhError and hands a plain failed exit to
 * classify_gh_failure, which looks for known phrases in the error output. The message methods
 * share the texts for a missing program, a missing login and a time-out, so these read the same
 * for every operation.
 */
#include "core/pull_request/pull_request_errors.hpp"

#include "core/text_rules.hpp"

namespace tarn_core::pull_request {

std::string PullRequestLookupError::message() const {
  switch (kind) {
    case Kind::NotInstalled: return std::string(kNotInstalledText);
    case Kind::NotLoggedIn: return std::string(kNotLoggedInText);
    case Kind::NoRemote: return "this repository has no GitHub remote";
    case Kind::TimedOut: return std::string(kTimedOutText);
    case Kind::Failed: return "gh failed: " + text;
    case Kind::Unparsable: return "gh answered with something Tarn cannot read";
  }
  // Reached only if kind holds a value outside the enumeration, since each named kind returns
  // above. The two message methods below end the same way.
  return text;
}

std::string GhError::message() const {
  switch (kind) {
    case Kind::NotInstalled: return std::string(kNotInstalledText);
    case Kind::NotLoggedIn: return std::string(kNotLoggedInText);
    case Kind::Message: return text;
    case Kind::RepositoryExists: return "a repository with that name already exists on that account";
    case Kind::RemoteExists: return "this repository already has a remote named origin";
    case Kind::TimedOut: return std::string(kTimedOutText);
    case Kind::Failed: return "gh failed: " + text;
  }
  return text;
}

std::string PullRequestCreateError::message() const {
  switch (kind) {
    case Kind::NotInstalled: return std::string(kNotInstalledText);
    case Kind::NotLoggedIn: return std::string(kNotLoggedInText);
    case Kind::Invalid: return text;
    case Kind::AlreadyExists: return "this branch already has a pull request";
    case Kind::NoCommits: return "the branch has no commits beyond its base";
    case Kind::TimedOut: return std::string(kTimedOutText);
    case Kind::Failed: return "gh failed: " + text;
  }
  return text;
}

// Expects text that is already in lower case, as the phrases are compared exactly: "Not logged in"
// would not match.
bool asks_for_login(std::string_view lowered) {
  return lowered.find("gh auth login") != std::string_view::npos ||
         lowered.find("not logged in") != std::string_view::npos;
}

// The order of the checks decides the result. "remote origin already exists" also fits the
// repository case, so the remote is tested first, and the login hint wins over both.
GhError classify_gh_failure(std::string_view stderr_text) {
  const std::string lowered = text::lower_ascii(stderr_text);
  if (asks_for_login(lowered)) return {GhError::Kind::NotLoggedIn, {}};
  const bool exists = lowered.find("already exists") != std::string::npos;
  if (exists && lowered.find("remote") != std::string::npos) return {GhError::Kind::RemoteExists, {}};
  if (exists) return {GhError::Kind::RepositoryExists, {}};
  // Unknown failures keep the original capitals, because the lowered copy serves only the
  // matching.
  return GhError::failed(std::string(text::trim(stderr_text)));
}

GhError gh_error_of(const gh::GhOutcome& outcome) {
  switch (outcome.kind) {
    case gh::GhOutcome::Kind::NotFound: return {GhError::Kind::NotInstalled, {}};
    case gh::GhOutcome::Kind::Io: return GhError::failed(outcome.text);
    case gh::GhOutcome::Kind::TimedOut: return {GhError::Kind::TimedOut, {}};
    // Of the four kinds, only this one has its text searched for phrases; a system error is shown
    // as it came.
    case gh::GhOutcome::Kind::Exited: return classify_gh_failure(outcome.text);
  }
  return GhError::failed(outcome.text);
}

}  // namespace tarn_core::pull_request
