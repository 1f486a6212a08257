/*
 * Reads and changes a pull request's discussion by running gh and turning its JSON into the
 * records the callers use. Answers are first parsed into raw structs that mirror gh's JSON,
 * through the `Mapping` specialisations, then converted to the public types. Loading takes two
 * runs, the conversation first and the review threads second, and only the first can make it fail.
 * The writing calls check their input before gh starts and send bodies on its stdin. No state is
 * kept between calls.
 */
#include "core/pull_request/pull_request_discussion.hpp"

#include "core/text_rules.hpp"

namespace tarn_core::pull_request::pull_request_discussion {
namespace {

// Serves both the conversation's comments and those inside a review thread, since both carry the
// same keys.
struct RawComment {
  std::optional<std::string> id;
  std::optional<RawAuthor> author;
  std::string body;
  std::string created_at;
  std::string url;
};
struct RawView {
  std::vector<RawComment> comments;
  std::vector<RawReview> reviews;
};
// GraphQL wraps its lists in an object with a "nodes" array, so each list needs a struct of its
// own.
struct RawCommentList {
  std::vector<RawComment> nodes;
};
struct RawThread {
  std::string id;
  bool is_resolved = false;
  bool is_outdated = false;
  std::string path;
  std::optional<std::uint32_t> line;
  RawCommentList comments;
};
struct RawThreadList {
  std::vector<RawThread> nodes;
};
// From here to `RawThreads` the structs follow the path data.repository.pullRequest.reviewThreads
// of the answer. No step has a default, so a null on the way, such as "repository":null, makes the
// whole parse fail.
struct RawPullRequest {
  RawThreadList review_threads;
};
struct RawRepository {
  RawPullRequest pull_request;
};
struct RawData {
  RawRepository repository;
};
struct RawThreads {
  RawData data;
};

}  // namespace
}  // namespace tarn_core::pull_request::pull_request_discussion

namespace tarn_core::json {
namespace d = tarn_core::pull_request::pull_request_discussion;

// These specialisations must stand before the first `from_json` call that needs them and in the
// namespace of the template, which is why the discussion namespace closes above and opens again
// below.
template <>
struct Mapping<d::RawAuthor> {
  static constexpr std::string_view name = "RawAuthor";
  static constexpr auto fields = std::tuple{field("login", &d::RawAuthor::login)};
};
// `defaulted()` lets a key be missing, but a null is still refused for a plain string:
// {"body":null} makes the conversation unreadable.
template <>
struct Mapping<d::RawComment> {
  using T = d::RawComment;
  static constexpr std::string_view name = "RawComment";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("author", &T::author), field("body", &T::body).defaulted(),
                 field("createdAt", &T::created_at).defaulted(), field("url", &T::url).defaulted()};
};
// "submittedAt" is read as an optional, so a review without a date is still accepted;
// `review_summaries` turns it into an empty string.
template <>
struct Mapping<d::RawReview> {
  using T = d::RawReview;
  static constexpr std::string_view name = "RawReview";
  static constexpr auto fields = std::tuple{field("author", &T::author), field("body", &T::body).defaulted(),
                                            field("state", &T::state).defaulted(),
                                            field("submittedAt", &T::submitted_at)};
};
template <>
struct Mapping<d::RawView> {
  using T = d::RawView;
  static constexpr std::string_view name = "RawView";
  static constexpr auto fields =
      std::tuple{field("comments", &T::comments).defaulted(), field("reviews", &T::reviews).defaulted()};
};
// "nodes" has no default, so an answer without the list counts as unreadable and not as an empty
// list.
template <>
struct Mapping<d::RawCommentList> {
  static constexpr std::string_view name = "RawCommentList";
  static constexpr auto fields = std::tuple{field("nodes", &d::RawCommentList::nodes)};
};
template <>
struct Mapping<d::RawThread> {
  using T = d::RawThread;
  static constexpr std::string_view name = "RawThread";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),
                 field("isResolved", &T::is_resolved).defaulted(),
                 field("isOutdated", &T::is_outdated).defaulted(),
                 field("path", &T::path).defaulted(),
                 field("line", &T::line),
                 field("comments", &T::comments)};
};
template <>
struct Mapping<d::RawThreadList> {
  static constexpr std::string_view name = "RawThreadList";
  static constexpr auto fields = std::tuple{field("nodes", &d::RawThreadList::nodes)};
};
template <>
struct Mapping<d::RawPullRequest> {
  static constexpr std::string_view name = "RawPullRequest";
  static constexpr auto fields = std::tuple{field("reviewThreads", &d::RawPullRequest::review_threads)};
};
template <>
struct Mapping<d::RawRepository> {
  static constexpr std::string_view name = "RawRepository";
  static constexpr auto fields = std::tuple{field("pullRequest", &d::RawRepository::pull_request)};
};
template <>
struct Mapping<d::RawData> {
  static constexpr std::string_view name = "RawData";
  static constexpr auto fields = std::tuple{field("repository", &d::RawData::repository)};
};
template <>
struct Mapping<d::RawThreads> {
  static constexpr std::string_view name = "RawThreads";
  static constexpr auto fields = std::tuple{field("data", &d::RawThreads::data)};
};

}  // namespace tarn_core::json

namespace tarn_core::pull_request::pull_request_discussion {
namespace {

// Either the author or only its login may be absent. Both give "ghost", the name GitHub shows for
// deleted accounts.
std::string author_of(const std::optional<RawAuthor>& author) {
  return author && author->login ? *author->login : std::string("ghost");
}

// Taken by value so the strings can be moved out. The values are matched by position, so their
// order must follow the fields of `DiscussionComment`.
DiscussionComment comment_from_raw(RawComment raw) {
  return {raw.id.value_or(""), author_of(raw.author), std::move(raw.body), std::move(raw.created_at),
          std::move(raw.url)};
}

// The match is exact and in capitals. Everything else, be it "COMMENTED", an empty state or one
// not known here, becomes `Commented`, so a new state does not break loading.
ReviewVerdict verdict_of(std::string_view state) {
  if (state == "APPROVED") return ReviewVerdict::Approved;
  if (state == "CHANGES_REQUESTED") return ReviewVerdict::ChangesRequested;
  if (state == "DISMISSED") return ReviewVerdict::Dismissed;
  if (state == "PENDING") return ReviewVerdict::Pending;
  return ReviewVerdict::Commented;
}

// `line` stays an optional: a thread may no longer have a line in the diff, and callers must be
// able to tell that from a number. Comments keep gh's order.
ReviewThread thread_from_raw(RawThread raw) {
  ReviewThread thread{std::move(raw.id), std::move(raw.path), raw.line, raw.is_resolved, raw.is_outdated, {}};
  for (auto& c : raw.comments.nodes) thread.comments.push_back(comment_from_raw(std::move(c)));
  return thread;
}

// An unsigned number is written as digits only, so it can stand as a bare argument and never looks
// like an option.
std::string decimal(std::uint32_t n) { return std::to_string(n); }

// The one way to gh for this code: it sets the time limit and turns the runner's error into a
// `GhError`, so callers only pass failures on.
std::expected<std::string, GhError> run(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                        std::string input) {
  auto out = gh::run_gh(args, folder, std::move(input), kDiscussionTimeLimit);
  if (!out) return std::unexpected(gh_error_of(out.error()));
  return std::move(*out);
}

// The arguments are fixed and everything variable travels on stdin, so quotes and newlines need no
// care on the command line. The answer's text is dropped; success means only that the run gave no
// error.
std::expected<void, GhError> run_graphql(const std::filesystem::path& folder, std::string_view mutation,
                                         std::string_view thread_id, std::optional<std::string_view> body) {
  const std::vector<std::string> args = {"api", "graphql", "--method=POST", "--input=-"};
  auto done = run(folder, args, graphql_request(mutation, thread_id, body));
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

std::vector<ReviewSummary> review_summaries(std::vector<RawReview> reviews) {
  std::vector<ReviewSummary> out;
  for (auto& r : reviews) {
    // The raw state is tested, not the verdict, because unknown states also map to `Commented` and
    // must stay. A body of " \n" under "COMMENTED" goes, while a blank "APPROVED" stays since its
    // verdict says something.
    if (r.state == "COMMENTED" && text::trim_unicode(r.body).empty()) continue;
    out.push_back({author_of(r.author), verdict_of(r.state), std::move(r.body), r.submitted_at.value_or("")});
  }
  return out;
}

// All or nothing: one unreadable comment or review fails the whole conversation. `threads` stays
// empty here and is filled by `load_discussion`.
std::expected<Discussion, GhError> parse_conversation(std::string_view output) {
  auto raw = json::from_json<RawView>(output);
  if (!raw) return std::unexpected(GhError::failed("gh answered with something Tarn cannot read"));
  Discussion discussion;
  for (auto& c : raw->comments) discussion.comments.push_back(comment_from_raw(std::move(c)));
  discussion.reviews = review_summaries(std::move(raw->reviews));
  return discussion;
}

// nullopt means the answer could not be read; an empty vector means that the pull request has no
// threads.
std::optional<std::vector<ReviewThread>> parse_threads(std::string_view output) {
  auto raw = json::from_json<RawThreads>(output);
  if (!raw) return std::nullopt;
  std::vector<ReviewThread> threads;
  for (auto& t : raw->data.repository.pull_request.review_threads.nodes) {
    threads.push_back(thread_from_raw(std::move(t)));
  }
  return threads;
}

std::string graphql_request(std::string_view mutation, std::string_view thread_id,
                            std::optional<std::string_view> body) {
  json::Object variables{{"thread", std::string(thread_id)}};
  // The key is added only when there is a body, because the resolve and reopen mutations declare
  // no `$body`. The JSON writer does the escaping.
  if (body) variables.append("body", std::string(*body));
  return json::write(json::Object{{"query", std::string(mutation)}, {"variables", std::move(variables)}});
}

std::optional<GhError> check_comment_body(std::string_view body) {
  if (text::trim_unicode(body).empty()) return GhError::failed("write something first");
  // The limit counts characters, not bytes: 30,000 "é" and 30,000 "a" take 90,000 bytes of UTF-8
  // and still pass. Trimming serves only the blank test above; the body is sent with its outer
  // spaces.
  if (body.find('\0') != std::string_view::npos || text::char_count(body) > kMaxBodyChars) {
    return GhError::failed("the comment is too long");
  }
  return std::nullopt;
}

std::optional<GhError> check_thread_id(std::string_view thread_id) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  // `size()` counts bytes, which equals characters here because only ASCII passes. The empty id
  // needs its own test, as the loop would accept it.
  bool ok = !thread_id.empty() && thread_id.size() <= 100;
  for (char c : thread_id) ok = ok && allowed(c);
  if (!ok) return GhError::failed("that is not a thread id");
  return std::nullopt;
}

std::expected<Discussion, GhError> load_discussion(const std::filesystem::path& folder, std::uint32_t number) {
  auto conversation = run(folder, {"pr", "view", decimal(number), "--json", "comments,reviews"}, {});
  if (!conversation) return std::unexpected(conversation.error());
  auto discussion = parse_conversation(*conversation);
  if (!discussion) return discussion;
  // `-f` passes the query as plain text, while `-F` turns the number into the integer that
  // `$number:Int!` requires and lets gh fill {owner} and {repo} from the repository of `folder`.
  // The query asks for at most 50 threads with 50 comments each.
  const std::vector<std::string> threads_args = {
      "api", "graphql", "-f", "query=" + std::string(kThreadsQuery), "-F", "owner={owner}", "-F", "repo={repo}",
      "-F",  "number=" + decimal(number)};
  // Threads are a bonus to the conversation: a failed query leaves them empty.
  if (auto threads = run(folder, threads_args, {})) {
    // An answer that cannot be read is treated like a failed run.
    if (auto parsed = parse_threads(*threads)) discussion->threads = std::move(*parsed);
  }
  return discussion;
}

std::expected<void, GhError> reply_to_thread(const std::filesystem::path& folder, std::string_view thread_id,
                                             std::string_view body) {
  // The body is checked first, so when both are wrong the caller hears about the body. Neither
  // refusal starts gh.
  if (auto refused = check_comment_body(body)) return std::unexpected(*refused);
  if (auto refused = check_thread_id(thread_id)) return std::unexpected(*refused);
  return run_graphql(folder, kReplyMutation, thread_id, body);
}

std::expected<void, GhError> set_thread_resolved(const std::filesystem::path& folder, std::string_view thread_id,
                                                 bool resolved) {
  if (auto refused = check_thread_id(thread_id)) return std::unexpected(*refused);
  // Both mutations take the same `$thread` variable, so only the query text differs.
  return run_graphql(folder, resolved ? kResolveMutation : kReopenMutation, thread_id, std::nullopt);
}

std::expected<void, GhError> add_comment(const std::filesystem::path& folder, std::uint32_t number,
                                         std::string_view body) {
  if (auto refused = check_comment_body(body)) return std::unexpected(*refused);
  // "--body-file -" makes gh read the comment from stdin, so it goes as raw text and not as JSON.
  auto done = run(folder, {"pr", "comment", decimal(number), "--body-file", "-"}, std::string(body));
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace tarn_core::pull_request::pull_request_discussion
