#pragma once
// A pull request's discussion through gh: the conversation (comments and
// reviews) and the inline review threads, replying, resolving or reopening a
// thread, and commenting. Bodies and GraphQL variables go on gh's stdin.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pull_request/pull_request_errors.hpp"
#include "core/pull_request/pull_request_records.hpp"

namespace tarn_core::pull_request::pull_request_discussion {

inline constexpr std::chrono::seconds kDiscussionTimeLimit{60};
inline constexpr std::size_t kMaxBodyChars = 60'000;

inline constexpr std::string_view kThreadsQuery =
    "query($owner:String!,$repo:String!,$number:Int!){repository(owner:$owner,name:$repo){pullRequest(number:$number)"
    "{reviewThreads(first:50){nodes{id isResolved isOutdated path line comments(first:50){nodes{id author{login} body "
    "createdAt url}}}}}}}";
inline constexpr std::string_view kReplyMutation =
    "mutation($thread:ID!,$body:String!){addPullRequestReviewThreadReply(input:{pullRequestReviewThreadId:$thread,"
    "body:$body}){comment{id}}}";
inline constexpr std::string_view kResolveMutation =
    "mutation($thread:ID!){resolveReviewThread(input:{threadId:$thread}){thread{id}}}";
inline constexpr std::string_view kReopenMutation =
    "mutation($thread:ID!){unresolveReviewThread(input:{threadId:$thread}){thread{id}}}";

/// One review as gh lists it among a pull request's reviews.
struct RawAuthor {
  std::optional<std::string> login;
};
struct RawReview {
  std::optional<RawAuthor> author;
  std::string body;
  std::string state;
  std::optional<std::string> submitted_at;
};

/// The comments, reviews and threads of pull request `number`; a thread
/// query that fails leaves the threads empty.
std::expected<Discussion, GhError> load_discussion(const std::filesystem::path& folder, std::uint32_t number);

/// Posts `body` as a reply in thread `thread_id`.
std::expected<void, GhError> reply_to_thread(const std::filesystem::path& folder, std::string_view thread_id,
                                             std::string_view body);

/// Resolves the thread, or reopens it when `resolved` is false.
std::expected<void, GhError> set_thread_resolved(const std::filesystem::path& folder, std::string_view thread_id,
                                                 bool resolved);

/// Adds `body` to the conversation of pull request `number`.
std::expected<void, GhError> add_comment(const std::filesystem::path& folder, std::uint32_t number,
                                         std::string_view body);

/// The reviews that stay (a blank "COMMENTED" one goes), as summaries.
std::vector<ReviewSummary> review_summaries(std::vector<RawReview> reviews);

/// The conversation answer of `pr view N --json comments,reviews`.
std::expected<Discussion, GhError> parse_conversation(std::string_view output);

/// The threads of the GraphQL answer; none when it cannot be read.
std::optional<std::vector<ReviewThread>> parse_threads(std::string_view output);

/// The GraphQL request body: {"query":…,"variables":{"thread":…[,"body":…]}}.
std::string graphql_request(std::string_view mutation, std::string_view thread_id,
                            std::optional<std::string_view> body);

/// Refusals of a body: blank, longer than 60,000 characters, or holding NUL.
std::optional<GhError> check_comment_body(std::string_view body);

/// Refusal of a thread id that is not 1 to 100 ASCII letters, digits, "-" or "_".
std::optional<GhError> check_thread_id(std::string_view thread_id);

}  // namespace tarn_core::pull_request::pull_request_discussion
