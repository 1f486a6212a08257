/*
 * Turns GitHub's JSON answers into plain structs. The structs come first, grouped by the namespace
 * of the code that reads them; a Mapping specialization for each at the end of the header ties
 * JSON keys to struct members, and read_answer uses these to fill a record from a response body. A
 * nested record or a list is read through the mapping of its own element type. Adding a member
 * therefore takes two edits, one in the struct and one in its mapping. The records hold what was
 * sent; checks on ids, counts and ownership are left to the code that uses them.
 */
#pragma once
// GitHub's REST answers as the connector reads them: only the members it looks
// at, under GitHub's own keys. Other keys are skipped, a key repeated in one
// object makes the answer unreadable, a record must be a JSON object, and only
// white space may follow the one value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json_record.hpp"

namespace tarn_github {

/// Permission name to access level, as GitHub sends them.
using PermissionMap = std::map<std::string, std::string>;

/// `body` read as one T, or none when it is not exactly such a record.
template <typename T>
std::optional<T> read_answer(std::string_view body) {
  // T needs a Mapping by the time this template is instantiated, not where it is written, which is
  // why it can stand above the mappings. With objects_only a struct cannot be filled from another
  // JSON form, such as an array of its values.
  auto read = tarn_core::json::from_json<T>(body, tarn_core::json::ReadRules{.objects_only = true});
  // The reason for the failure is dropped here; a caller learns only that the body could not be
  // read as T.
  if (!read) return std::nullopt;
  // The move is needed: returning the dereferenced value as it stands would copy the whole record,
  // lists and strings included.
  return std::move(*read);
}

namespace catalog_github {

// One installation of a GitHub App, with the permissions granted to it, for example "checks"
// mapped to "read".
struct Installation {
  std::uint64_t id = 0;
  PermissionMap permissions;
  // GitHub sends null while the installation is active and a time once it is suspended, so having
  // a value is what marks a suspension.
  std::optional<std::string> suspended_at;
};

// One page of a longer list. total_count covers all pages: with 120 installations and 50 to a
// page, the first page holds 50 rows and a count of 120.
struct InstallationPage {
  std::uint64_t total_count = 0;
  std::vector<Installation> installations;
};

// The id stays with a repository through a rename, while full_name, in "owner/name" form, changes;
// code that must recognise a repository later should compare the id.
struct RepoResponse {
  std::uint64_t id = 0;
  std::string full_name;
  // Read from the key "private", which is a reserved word in C++ and cannot name the member.
  bool is_private = false;
};

// Paged like InstallationPage: total_count may be larger than the number of repositories in this
// one answer.
struct RepoPage {
  std::uint64_t total_count = 0;
  std::vector<RepoResponse> repositories;
};

/// A nested GitHub object of which only the id is read.
struct ResourceId {
  std::uint64_t id = 0;
};

/// The target side of a pull request in a summary.
struct PullBase {
  // The base side is the repository the pull request was opened against. The head may lie in a
  // fork, so only the base id can be compared with the repository asked for.
  ResourceId repo;
};

// A row of the pull request list. The number is counted per repository and appears in web links,
// such as 12 in "/pull/12"; it is not GitHub's global id, which this record leaves out.
struct PullResponse {
  std::uint64_t number = 0;
  std::string title;
  bool draft = false;
  std::string updated_at;
  PullBase base;
};

// A row of the workflow run list. The optional members accept a null, and a missing key as well: a
// run sent without check_suite_id is still a readable run.
struct WorkflowResponse {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  std::string status;
  // Null until the run has completed; status tells how far it has come, conclusion how it ended.
  std::optional<std::string> conclusion;
  std::string updated_at;
  // Leads from a run to its checks, which are requested by suite and not by run id.
  std::optional<std::uint64_t> check_suite_id;
  ResourceId repository;
};

// GitHub wraps the runs in an object, unlike the pull request list, whose body is a bare array and
// is read as a vector of records.
struct WorkflowPage {
  std::vector<WorkflowResponse> workflow_runs;
};

// One check of a suite. As with a run, the conclusion is empty while the check is still under way.
struct CheckResponse {
  std::uint64_t id = 0;
  std::string name;
  std::string status;
  std::optional<std::string> conclusion;
  // Names the suite the check came from, so that a reader can hold it against the suite it asked
  // for.
  ResourceId check_suite;
};

// Only the rows are kept; GitHub's total is not read, so this record cannot tell whether more
// checks exist than were sent.
struct CheckPage {
  std::vector<CheckResponse> check_runs;
};

}  // namespace catalog_github

namespace catalog_github_pr {

// One side of a pull request: the commit, and the branch name it was read from. The branch can
// move on to another commit, the sha cannot.
struct PullRevision {
  std::string sha;
  std::string ref;
};

struct User {
  std::string login;
};

// Smaller than RepoResponse in catalog_github: visibility is not read here.
struct InstallationRepo {
  std::uint64_t id = 0;
  std::string full_name;
};

/// The target side of one pull request: its revision and its repository.
struct PullBase {
  // A separate type from catalog_github::PullBase, which reads the repository id alone. The
  // namespaces keep the two apart, so the mappings below must name them in full.
  std::string sha;
  std::string ref;
  InstallationRepo repo;
};

// The full form of a pull request. GitHub sends merged and changed_files when a single pull
// request is asked for, not in the rows of a list.
struct Pull {
  std::uint64_t id = 0;
  std::uint64_t number = 0;
  std::string title;
  // Null when the pull request was opened without a description.
  std::optional<std::string> body;
  std::string state;
  bool draft = false;
  bool merged = false;
  std::uint32_t changed_files = 0;
  std::optional<User> user;
  std::string updated_at;
  PullRevision head;
  PullBase base;
};

// One changed file of a pull request, with its line counts.
struct FileResponse {
  std::string filename;
  // Sent for a renamed file, where filename holds the new path and this the old one.
  std::optional<std::string> previous_filename;
  std::string status;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  // GitHub leaves the patch out for binary files and for very large diffs, so an empty optional
  // does not mean that the file is unchanged.
  std::optional<std::string> patch;
};

// Ties a submitted verdict to the commit it was given on. Commits pushed later do not change
// commit_id, so it can differ from the current head sha.
struct ReviewResponse {
  std::uint64_t id = 0;
  std::string state;
  std::string commit_id;
  std::string pull_request_url;
};

// Paged too: total_count speaks for the whole list and not for the rows held here.
struct InstallationRepoList {
  std::uint32_t total_count = 0;
  std::vector<InstallationRepo> repositories;
};

}  // namespace catalog_github_pr

namespace catalog_github_tokens {

// The expiry is a point in time written as text, where TokenResponse gives lifetimes in seconds.
// The permissions are those the token carries.
struct MintedInstallationToken {
  std::string token;
  std::string expires_at;
  PermissionMap permissions;
};

/// A user-token refresh answer; which members must be there is the refresh's to judge.
struct TokenResponse {
  // GitHub can report a refused token request in a body with status 200, so error stands beside
  // the token members and all of them are optional. A successful read of this record therefore
  // does not yet mean that a token came back.
  std::optional<std::string> error;
  std::optional<std::uint32_t> interval;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  // Seconds from the time of the answer, not a clock time: 28800 means eight hours. The refresh
  // token has its own lifetime below.
  std::optional<std::uint64_t> expires_in;
  std::optional<std::uint64_t> refresh_token_expires_in;
  std::optional<std::string> token_type;
  std::optional<std::string> scope;
};

/// The error body of a refused refresh.
struct Refused {
  std::string error;
};

}  // namespace catalog_github_tokens

namespace catalog_github_api {

/// The body of a 403 answer.
struct Forbidden {
  std::string message;
};

}  // namespace catalog_github_api

}  // namespace tarn_github

// Read only: nothing here is ever written back, and the token records get no printed form.
namespace tarn_core::json {

// Takes a fully qualified type, then its fields. The name is cut after the last colon, so
// "tarn_github::catalog_github::PullBase" gives "PullBase"; without a colon, rfind returns npos,
// adding 1 wraps to 0 and the whole text stays. The specialization ends without a semicolon, which
// each use supplies. The macro is undefined again below, so it does not reach the files that
// include this header.
#define TARN_GITHUB_RECORD(Type, ...)                                \
  template <>                                                        \
  struct Mapping<Type> {                                             \
    /* the record's own name, without its namespaces */              \
    static constexpr std::string_view name =                         \
        std::string_view(#Type).substr(std::string_view(#Type).rfind(':') + 1); \
    static constexpr auto fields = std::tuple{__VA_ARGS__};          \
  }

// In each field the string is GitHub's key and the pointer the member it fills. A renamed member
// stops compiling here, but a misspelt key does not, so keys need checking against GitHub's
// answers by hand.
TARN_GITHUB_RECORD(tarn_github::catalog_github::Installation,
                   field("id", &tarn_github::catalog_github::Installation::id),
                   field("permissions", &tarn_github::catalog_github::Installation::permissions),
                   field("suspended_at", &tarn_github::catalog_github::Installation::suspended_at));
TARN_GITHUB_RECORD(tarn_github::catalog_github::InstallationPage,
                   field("total_count", &tarn_github::catalog_github::InstallationPage::total_count),
                   field("installations", &tarn_github::catalog_github::InstallationPage::installations));
// The one record here with a member named differently from its key: "private" fills is_private.
TARN_GITHUB_RECORD(tarn_github::catalog_github::RepoResponse,
                   field("id", &tarn_github::catalog_github::RepoResponse::id),
                   field("full_name", &tarn_github::catalog_github::RepoResponse::full_name),
                   field("private", &tarn_github::catalog_github::RepoResponse::is_private));
TARN_GITHUB_RECORD(tarn_github::catalog_github::RepoPage,
                   field("total_count", &tarn_github::catalog_github::RepoPage::total_count),
                   field("repositories", &tarn_github::catalog_github::RepoPage::repositories));
// Serves several parents: the base repository of a pull request, the repository of a run and the
// suite of a check.
TARN_GITHUB_RECORD(tarn_github::catalog_github::ResourceId, field("id", &tarn_github::catalog_github::ResourceId::id));
TARN_GITHUB_RECORD(tarn_github::catalog_github::PullBase, field("repo", &tarn_github::catalog_github::PullBase::repo));
TARN_GITHUB_RECORD(tarn_github::catalog_github::PullResponse,
                   field("number", &tarn_github::catalog_github::PullResponse::number),
                   field("title", &tarn_github::catalog_github::PullResponse::title),
                   field("draft", &tarn_github::catalog_github::PullResponse::draft),
                   field("updated_at", &tarn_github::catalog_github::PullResponse::updated_at),
                   field("base", &tarn_github::catalog_github::PullResponse::base));
TARN_GITHUB_RECORD(tarn_github::catalog_github::WorkflowResponse,
                   field("id", &tarn_github::catalog_github::WorkflowResponse::id),
                   field("name", &tarn_github::catalog_github::WorkflowResponse::name),
                   field("status", &tarn_github::catalog_github::WorkflowResponse::status),
                   field("conclusion", &tarn_github::catalog_github::WorkflowResponse::conclusion),
                   field("updated_at", &tarn_github::catalog_github::WorkflowResponse::updated_at),
                   field("check_suite_id", &tarn_github::catalog_github::WorkflowResponse::check_suite_id),
                   field("repository", &tarn_github::catalog_github::WorkflowResponse::repository));
TARN_GITHUB_RECORD(tarn_github::catalog_github::WorkflowPage,
                   field("workflow_runs", &tarn_github::catalog_github::WorkflowPage::workflow_runs));
TARN_GITHUB_RECORD(tarn_github::catalog_github::CheckResponse,
                   field("id", &tarn_github::catalog_github::CheckResponse::id),
                   field("name", &tarn_github::catalog_github::CheckResponse::name),
                   field("status", &tarn_github::catalog_github::CheckResponse::status),
                   field("conclusion", &tarn_github::catalog_github::CheckResponse::conclusion),
                   field("check_suite", &tarn_github::catalog_github::CheckResponse::check_suite));
TARN_GITHUB_RECORD(tarn_github::catalog_github::CheckPage,
                   field("check_runs", &tarn_github::catalog_github::CheckPage::check_runs));

TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::PullRevision,
                   field("sha", &tarn_github::catalog_github_pr::PullRevision::sha),
                   field("ref", &tarn_github::catalog_github_pr::PullRevision::ref));
TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::User, field("login", &tarn_github::catalog_github_pr::User::login));
TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::InstallationRepo,
                   field("id", &tarn_github::catalog_github_pr::InstallationRepo::id),
                   field("full_name", &tarn_github::catalog_github_pr::InstallationRepo::full_name));
// Shares the short name "PullBase" with the earlier mapping, since namespaces are cut off; the
// name alone does not tell the two records apart.
TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::PullBase,
                   field("sha", &tarn_github::catalog_github_pr::PullBase::sha),
                   field("ref", &tarn_github::catalog_github_pr::PullBase::ref),
                   field("repo", &tarn_github::catalog_github_pr::PullBase::repo));
TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::Pull, field("id", &tarn_github::catalog_github_pr::Pull::id),
                   field("number", &tarn_github::catalog_github_pr::Pull::number),
                   field("title", &tarn_github::catalog_github_pr::Pull::title),
                   field("body", &tarn_github::catalog_github_pr::Pull::body),
                   field("state", &tarn_github::catalog_github_pr::Pull::state),
                   field("draft", &tarn_github::catalog_github_pr::Pull::draft),
                   field("merged", &tarn_github::catalog_github_pr::Pull::merged),
                   field("changed_files", &tarn_github::catalog_github_pr::Pull::changed_files),
                   field("user", &tarn_github::catalog_github_pr::Pull::user),
                   field("updated_at", &tarn_github::catalog_github_pr::Pull::updated_at),
                   field("head", &tarn_github::catalog_github_pr::Pull::head),
                   field("base", &tarn_github::catalog_github_pr::Pull::base));
TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::FileResponse,
                   field("filename", &tarn_github::catalog_github_pr::FileResponse::filename),
                   field("previous_filename", &tarn_github::catalog_github_pr::FileResponse::previous_filename),
                   field("status", &tarn_github::catalog_github_pr::FileResponse::status),
                   field("additions", &tarn_github::catalog_github_pr::FileResponse::additions),
                   field("deletions", &tarn_github::catalog_github_pr::FileResponse::deletions),
                   field("patch", &tarn_github::catalog_github_pr::FileResponse::patch));
TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::ReviewResponse,
                   field("id", &tarn_github::catalog_github_pr::ReviewResponse::id),
                   field("state", &tarn_github::catalog_github_pr::ReviewResponse::state),
                   field("commit_id", &tarn_github::catalog_github_pr::ReviewResponse::commit_id),
                   field("pull_request_url", &tarn_github::catalog_github_pr::ReviewResponse::pull_request_url));
TARN_GITHUB_RECORD(tarn_github::catalog_github_pr::InstallationRepoList,
                   field("total_count", &tarn_github::catalog_github_pr::InstallationRepoList::total_count),
                   field("repositories", &tarn_github::catalog_github_pr::InstallationRepoList::repositories));

TARN_GITHUB_RECORD(tarn_github::catalog_github_tokens::MintedInstallationToken,
                   field("token", &tarn_github::catalog_github_tokens::MintedInstallationToken::token),
                   field("expires_at", &tarn_github::catalog_github_tokens::MintedInstallationToken::expires_at),
                   field("permissions", &tarn_github::catalog_github_tokens::MintedInstallationToken::permissions));
// Each key here fills an optional, in line with the struct, so success and refusal are read
// through the same mapping.
TARN_GITHUB_RECORD(tarn_github::catalog_github_tokens::TokenResponse,
                   field("error", &tarn_github::catalog_github_tokens::TokenResponse::error),
                   field("interval", &tarn_github::catalog_github_tokens::TokenResponse::interval),
                   field("access_token", &tarn_github::catalog_github_tokens::TokenResponse::access_token),
                   field("refresh_token", &tarn_github::catalog_github_tokens::TokenResponse::refresh_token),
                   field("expires_in", &tarn_github::catalog_github_tokens::TokenResponse::expires_in),
                   field("refresh_token_expires_in",
                         &tarn_github::catalog_github_tokens::TokenResponse::refresh_token_expires_in),
                   field("token_type", &tarn_github::catalog_github_tokens::TokenResponse::token_type),
                   field("scope", &tarn_github::catalog_github_tokens::TokenResponse::scope));
TARN_GITHUB_RECORD(tarn_github::catalog_github_tokens::Refused,
                   field("error", &tarn_github::catalog_github_tokens::Refused::error));
TARN_GITHUB_RECORD(tarn_github::catalog_github_api::Forbidden,
                   field("message", &tarn_github::catalog_github_api::Forbidden::message));

#undef TARN_GITHUB_RECORD

}  // namespace tarn_core::json
