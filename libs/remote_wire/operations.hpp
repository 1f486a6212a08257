/*
 * Models a request as a variant of small structs, where the index of the alternative doubles as
 * the method's number on the wire. Text goes through read_operation into an Operation, and its
 * index then selects the wire name and the replay flag. The records below the namespace give the
 * structs their JSON keys, and the Mapping at the end says how the method is tagged and named. A
 * new method therefore needs a struct, a place in the variant, a record, a name and a replay flag,
 * all at the same position.
 */
#pragma once
// The work a `worktree` request asks of the host: one of 43 methods, tagged by
// "method" inside its own object, in catalogue order (a method's place here is
// its place on the wire). The records the methods carry are the shared ones
// of core; the turn records' link forms are in turn_records.hpp.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/changes/change_records.hpp"
#include "core/changes/draft_preferences.hpp"
#include "core/pull_request/pull_request_records.hpp"
#include "remote_wire/checkout_record.hpp"
#include "remote_wire/turn_records.hpp"

namespace remote_wire {
namespace operation {

// First alternative, so its number is 0. It is also what a default-built Operation holds, provided
// RemoteCheckout can be default-built.
struct Land {
  RemoteCheckout from;
  friend bool operator==(const Land&, const Land&) = default;
};
// Without members, only the tag is written: {"method":"beginTurn"}. Two values of such a struct
// compare equal.
struct BeginTurn {
  friend bool operator==(const BeginTurn&, const BeginTurn&) = default;
};
// The opening snapshot travels in the request itself, next to the window, rather than as a
// reference to an earlier beginTurn. Keys inside the window are snake_case ("started_at"), unlike
// the camelCase keys of the operations themselves.
struct EndTurn {
  tarn_core::changes::TurnSnapshot begin;
  tarn_core::changes::TurnWindow window;
  friend bool operator==(const EndTurn&, const EndTurn&) = default;
};
// Both members are strings, so in the array form nothing but position separates them:
// ["createWorktree", path, branch].
struct CreateWorktree {
  std::string path;
  std::string branch;
  friend bool operator==(const CreateWorktree&, const CreateWorktree&) = default;
};
// Directory, Read, Image and Delete have the same single member, so the tag alone tells them apart
// on the wire. As separate types they also stay unequal inside the variant when their paths match.
struct Directory {
  std::string path;
  friend bool operator==(const Directory&, const Directory&) = default;
};
struct Read {
  std::string path;
  friend bool operator==(const Read&, const Read&) = default;
};
struct Image {
  std::string path;
  friend bool operator==(const Image&, const Image&) = default;
};
struct Write {
  std::string path;
  std::string content;
  // An absent key and an explicit null both read as nullopt, which is written back as null. An
  // empty string is a different value from nullopt.
  std::optional<std::string> expected_hash;
  friend bool operator==(const Write&, const Write&) = default;
};
struct Search {
  std::string directory;
  std::string query;
  // The false defaults serve values built in C++. In JSON both flags must be present: a search
  // without "includeHidden" is refused as a missing field.
  bool include_ignored = false;
  bool include_hidden = false;
  friend bool operator==(const Search&, const Search&) = default;
};
// Files and folders share this one method, with the flag choosing between them. The parent
// directory and the new name travel separately.
struct Create {
  std::string directory;
  std::string name;
  bool folder = false;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Rename {
  std::string path;
  std::string name;
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct Delete {
  std::string path;
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct Diff {
  std::string path;
  // Written as null when unset, so the key is present in the output even if the request left it
  // out.
  std::optional<std::string> original_path;
  // A union tagged by "kind" in its own nested object. Members that the chosen kind does not have
  // are dropped: {"kind":"staged","hash":"abc"} is written back as {"kind":"staged"}.
  tarn_core::changes::DiffSource source;
  friend bool operator==(const Diff&, const Diff&) = default;
};
struct Stage {
  std::vector<std::string> paths;
  friend bool operator==(const Stage&, const Stage&) = default;
};
// Takes one path per request where Stage takes a list, and has room for a second, original path.
struct Unstage {
  std::string path;
  std::optional<std::string> original_path;
  friend bool operator==(const Unstage&, const Unstage&) = default;
};
struct Commit {
  std::string summary;
  std::string description;
  bool amend = false;
  // Required on the wire like amend, even when false: a commit that has the other three members
  // but lacks "allowPushed" is refused.
  bool allow_pushed = false;
  friend bool operator==(const Commit&, const Commit&) = default;
};
struct LastMessage {
  friend bool operator==(const LastMessage&, const LastMessage&) = default;
};
struct Branch {
  friend bool operator==(const Branch&, const Branch&) = default;
};
struct Push {
  friend bool operator==(const Push&, const Push&) = default;
};
struct History {
  // An unsigned 32-bit value, so -1 is refused while reading ("expected u32") instead of wrapping
  // to a huge limit.
  std::uint32_t limit = 0;
  friend bool operator==(const History&, const History&) = default;
};
struct CommitFiles {
  std::string hash;
  friend bool operator==(const CommitFiles&, const CommitFiles&) = default;
};
struct Fetch {
  friend bool operator==(const Fetch&, const Fetch&) = default;
};
struct Pull {
  // Pull{} built in C++ means a fast-forward. The kind is a member of the request, so the variants
  // of a pull share one catalogue number.
  tarn_core::changes::PullKind kind = tarn_core::changes::PullKind::FastForward;
  friend bool operator==(const Pull&, const Pull&) = default;
};
struct ForcePush {
  friend bool operator==(const ForcePush&, const ForcePush&) = default;
};
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct Pr {
  friend bool operator==(const Pr&, const Pr&) = default;
};
struct PrForm {
  friend bool operator==(const PrForm&, const PrForm&) = default;
};
struct CreatePr {
  // Nested under its own "request" key, not spread beside "method", so its keys cannot collide
  // with the tag.
  tarn_core::pull_request::CreatePullRequestRequest request;
  friend bool operator==(const CreatePr&, const CreatePr&) = default;
};
struct MergeMethods {
  friend bool operator==(const MergeMethods&, const MergeMethods&) = default;
};
struct PrAction {
  // The whole unsigned range passes through unchanged, up to 4294967295.
  std::uint32_t number = 0;
  // Tagged by "kind", as in {"kind":"close"}. A merge has a "method" key of its own, which does
  // not count as a duplicate of the operation's tag because it sits one object deeper.
  tarn_core::pull_request::PullRequestAction action;
  // Optional here, unlike the head of PrFiles: a request that omits it is accepted and written
  // back with "head":null.
  std::optional<std::string> head;
  friend bool operator==(const PrAction&, const PrAction&) = default;
};
struct PrFiles {
  std::uint32_t number = 0;
  std::string head;
  std::uint32_t page = 0;
  friend bool operator==(const PrFiles&, const PrFiles&) = default;
};
struct PrDiscussion {
  std::uint32_t number = 0;
  friend bool operator==(const PrDiscussion&, const PrDiscussion&) = default;
};
struct PrComment {
  std::uint32_t number = 0;
  std::string body;
  friend bool operator==(const PrComment&, const PrComment&) = default;
};
// The thread string alone says where the reply goes, since no pull request number travels with it.
struct Reply {
  std::string thread;
  std::string body;
  friend bool operator==(const Reply&, const Reply&) = default;
};
struct Resolve {
  std::string thread;
  // Carries the wanted state, not a toggle, so one method covers both directions and sending the
  // same value twice asks for the same result.
  bool resolved = false;
  friend bool operator==(const Resolve&, const Resolve&) = default;
};
struct CheckLog {
  std::string details_url;
  bool failed_only = false;
  friend bool operator==(const CheckLog&, const CheckLog&) = default;
};
struct Discard {
  std::vector<std::string> paths;
  friend bool operator==(const Discard&, const Discard&) = default;
};
struct DraftCommit {
  // Auto applies to values built in C++ without naming an agent.
  tarn_core::changes::CommitMessageAgent agent = tarn_core::changes::CommitMessageAgent::Auto;
  std::string style;
  friend bool operator==(const DraftCommit&, const DraftCommit&) = default;
};
// Same agent and style as DraftCommit, but base comes first, so the array form is ["draftPr",
// base, agent, style].
struct DraftPr {
  std::string base;
  tarn_core::changes::CommitMessageAgent agent = tarn_core::changes::CommitMessageAgent::Auto;
  std::string style;
  friend bool operator==(const DraftPr&, const DraftPr&) = default;
};
struct CreateGithubRemote {
  tarn_core::pull_request::CreateRemoteRequest request;
  friend bool operator==(const CreateGithubRemote&, const CreateGithubRemote&) = default;
};
struct GithubAccount {
  friend bool operator==(const GithubAccount&, const GithubAccount&) = default;
};
struct RemoveWorktree {
  bool force = false;
  // For example, {"force":true,"method":"removeWorktree"} reads with this unset and is written as
  // {"method":"removeWorktree","force":true,"mergedHead":null}.
  std::optional<std::string> merged_head;
  friend bool operator==(const RemoveWorktree&, const RemoveWorktree&) = default;
};
struct Ports {
  friend bool operator==(const Ports&, const Ports&) = default;
};
}  // namespace operation

// A struct of its own rather than an alias, so that the JSON mapping can be specialized for it;
// the inherited constructors still let an operation struct convert straight into it. The order of
// the alternatives is the wire contract. Inserting one before Status would turn number 24 into
// another method and shift the later entries of both lookup tables, so a new method belongs at the
// end.
struct Operation
    : std::variant<operation::Land,
                         operation::BeginTurn,
                         operation::EndTurn,
                         operation::CreateWorktree,
                         operation::Directory,
                         operation::Read,
                         operation::Image,
                         operation::Write,
                         operation::Search,
                         operation::Create,
                         operation::Rename,
                         operation::Delete,
                         operation::Diff,
                         operation::Stage,
                         operation::Unstage,
                         operation::Commit,
                         operation::LastMessage,
                         operation::Branch,
                         operation::Push,
                         operation::History,
                         operation::CommitFiles,
                         operation::Fetch,
                         operation::Pull,
                         operation::ForcePush,
                         operation::Status,
                         operation::Pr,
                         operation::PrForm,
                         operation::CreatePr,
                         operation::MergeMethods,
                         operation::PrAction,
                         operation::PrFiles,
                         operation::PrDiscussion,
                         operation::PrComment,
                         operation::Reply,
                         operation::Resolve,
                         operation::CheckLog,
                         operation::Discard,
                         operation::DraftCommit,
                         operation::DraftPr,
                         operation::CreateGithubRemote,
                         operation::GithubAccount,
                         operation::RemoveWorktree,
                         operation::Ports> {
  using variant::variant;
};

// Names the variant base because std::variant_size has no definition for a derived struct. The
// replay table takes its size from this constant, but the names table spells out 43 and has to be
// changed by hand along with the variant.
inline constexpr std::size_t kOperationCount = std::variant_size_v<Operation::variant>;

/// Reads an operation as the host reads a `worktree` request's: "method" (a name
/// or the catalogue number) anywhere among the members, or the array of the
/// method and its members in order. The failure is the reader's text.
std::expected<Operation, std::string> read_operation(std::string_view text);

/// The method's wire name ("history").
std::string_view method_name(const Operation& op);

/// Whether the host records the outcome and answers a resend from it, so a
/// retried request never runs twice.
bool is_replayed(const Operation& op);

}  // namespace remote_wire

// The quoted name is the struct's, not the wire's: requests say "land", from the names table
// below. The order of the fields fixes both the order in which keys are written and the positions
// in the array form, so reordering them changes the protocol even though objects are read in
// whatever order their keys come.
TARN_WIRE_RECORD(remote_wire::operation::Land, "Land", field("from", &R::from))
TARN_WIRE_RECORD(remote_wire::operation::BeginTurn, "BeginTurn")
TARN_WIRE_RECORD(remote_wire::operation::EndTurn, "EndTurn", field("begin", &R::begin), field("window", &R::window))
TARN_WIRE_RECORD(remote_wire::operation::CreateWorktree, "CreateWorktree", field("path", &R::path), field("branch", &R::branch))
TARN_WIRE_RECORD(remote_wire::operation::Directory, "Directory", field("path", &R::path))
TARN_WIRE_RECORD(remote_wire::operation::Read, "Read", field("path", &R::path))
TARN_WIRE_RECORD(remote_wire::operation::Image, "Image", field("path", &R::path))
TARN_WIRE_RECORD(remote_wire::operation::Write, "Write", field("path", &R::path), field("content", &R::content), field("expectedHash", &R::expected_hash))
TARN_WIRE_RECORD(remote_wire::operation::Search, "Search", field("directory", &R::directory), field("query", &R::query), field("includeIgnored", &R::include_ignored), field("includeHidden", &R::include_hidden))
TARN_WIRE_RECORD(remote_wire::operation::Create, "Create", field("directory", &R::directory), field("name", &R::name), field("folder", &R::folder))
TARN_WIRE_RECORD(remote_wire::operation::Rename, "Rename", field("path", &R::path), field("name", &R::name))
TARN_WIRE_RECORD(remote_wire::operation::Delete, "Delete", field("path", &R::path))
TARN_WIRE_RECORD(remote_wire::operation::Diff, "Diff", field("path", &R::path), field("originalPath", &R::original_path), field("source", &R::source))
TARN_WIRE_RECORD(remote_wire::operation::Stage, "Stage", field("paths", &R::paths))
TARN_WIRE_RECORD(remote_wire::operation::Unstage, "Unstage", field("path", &R::path), field("originalPath", &R::original_path))
TARN_WIRE_RECORD(remote_wire::operation::Commit, "Commit", field("summary", &R::summary), field("description", &R::description), field("amend", &R::amend), field("allowPushed", &R::allow_pushed))
TARN_WIRE_RECORD(remote_wire::operation::LastMessage, "LastMessage")
TARN_WIRE_RECORD(remote_wire::operation::Branch, "Branch")
TARN_WIRE_RECORD(remote_wire::operation::Push, "Push")
TARN_WIRE_RECORD(remote_wire::operation::History, "History", field("limit", &R::limit))
TARN_WIRE_RECORD(remote_wire::operation::CommitFiles, "CommitFiles", field("hash", &R::hash))
TARN_WIRE_RECORD(remote_wire::operation::Fetch, "Fetch")
TARN_WIRE_RECORD(remote_wire::operation::Pull, "Pull", field("kind", &R::kind))
TARN_WIRE_RECORD(remote_wire::operation::ForcePush, "ForcePush")
TARN_WIRE_RECORD(remote_wire::operation::Status, "Status")
TARN_WIRE_RECORD(remote_wire::operation::Pr, "Pr")
TARN_WIRE_RECORD(remote_wire::operation::PrForm, "PrForm")
TARN_WIRE_RECORD(remote_wire::operation::CreatePr, "CreatePr", field("request", &R::request))
TARN_WIRE_RECORD(remote_wire::operation::MergeMethods, "MergeMethods")
TARN_WIRE_RECORD(remote_wire::operation::PrAction, "PrAction", field("number", &R::number), field("action", &R::action), field("head", &R::head))
TARN_WIRE_RECORD(remote_wire::operation::PrFiles, "PrFiles", field("number", &R::number), field("head", &R::head), field("page", &R::page))
TARN_WIRE_RECORD(remote_wire::operation::PrDiscussion, "PrDiscussion", field("number", &R::number))
TARN_WIRE_RECORD(remote_wire::operation::PrComment, "PrComment", field("number", &R::number), field("body", &R::body))
TARN_WIRE_RECORD(remote_wire::operation::Reply, "Reply", field("thread", &R::thread), field("body", &R::body))
TARN_WIRE_RECORD(remote_wire::operation::Resolve, "Resolve", field("thread", &R::thread), field("resolved", &R::resolved))
TARN_WIRE_RECORD(remote_wire::operation::CheckLog, "CheckLog", field("detailsUrl", &R::details_url), field("failedOnly", &R::failed_only))
TARN_WIRE_RECORD(remote_wire::operation::Discard, "Discard", field("paths", &R::paths))
TARN_WIRE_RECORD(remote_wire::operation::DraftCommit, "DraftCommit", field("agent", &R::agent), field("style", &R::style))
TARN_WIRE_RECORD(remote_wire::operation::DraftPr, "DraftPr", field("base", &R::base), field("agent", &R::agent), field("style", &R::style))
TARN_WIRE_RECORD(remote_wire::operation::CreateGithubRemote, "CreateGithubRemote", field("request", &R::request))
TARN_WIRE_RECORD(remote_wire::operation::GithubAccount, "GithubAccount")
TARN_WIRE_RECORD(remote_wire::operation::RemoveWorktree, "RemoveWorktree", field("force", &R::force), field("mergedHead", &R::merged_head))
TARN_WIRE_RECORD(remote_wire::operation::Ports, "Ports")

template <>
struct tarn_core::json::Mapping<remote_wire::Operation> {
  // Shows up in refusals, such as "expected internally tagged enum Operation" when the text is a
  // bare string.
  static constexpr std::string_view name = "Operation";
  // The tag shares one object with the members, so no operation struct may have a member keyed
  // "method". A repeated tag is refused as a duplicate field.
  static constexpr auto tagging = internally_tagged("method");
  // Allows the array form, with the method first: ["read","a"] or, without members, [24]. An empty
  // array fails as a missing "method".
  static constexpr bool positional = true;
  // Valid numbers run from 0 to 42; 43 and -1 are both refused. Numbers are accepted only on
  // reading, and output uses the name.
  static constexpr bool numbered = true;  // the catalogue number may stand for the name
  // Entry i names alternative i of the variant, and method_name reads it by that index. Matching
  // is case-sensitive, so "Status" is an unknown variant. Swapping two entries would still compile
  // while sending requests to the wrong struct.
  static constexpr std::array<std::string_view, 43> names = {"land", "beginTurn", "endTurn", "createWorktree", "directory", "read", "image", "write", "search", "create", "rename", "delete", "diff", "stage", "unstage", "commit", "lastMessage", "branch", "push", "history", "commitFiles", "fetch", "pull", "forcePush", "status", "pr", "prForm", "createPr", "mergeMethods", "prAction", "prFiles", "prDiscussion", "prComment", "reply", "resolve", "checkLog", "discard", "draftCommit", "draftPr", "createGithubRemote", "githubAccount", "removeWorktree", "ports"};
};
