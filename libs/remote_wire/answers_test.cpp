/*
 * Parses JSON text into answer records and writes it out again, so that one string comparison
 * covers both reading and writing. The first test picks the record type for each fixture from a
 * table keyed by name prefix. The second spells out its inputs and pins down absent optionals, key
 * order and which answers may come as an array.
 */
#include "remote_wire/answers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/changes/commit_message_draft.hpp"
#include "remote_wire/checkout_record.hpp"
#include "remote_wire/turn_records.hpp"
#include "remote_wire/wire_fixtures_for_tests.hpp"

namespace remote_wire {
namespace {

namespace json = tarn_core::json;
namespace changes = tarn_core::changes;
namespace files = tarn_core::files;
namespace pr = tarn_core::pull_request;

// Reads the text as T and writes it again; the failure's text when it does not read.
template <typename T>
std::string through(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return "not JSON: " + parsed.error().message;
  // A failure is returned as text rather than asserted here, so the caller's comparison prints the
  // reason. The "not read" prefix is also matched by the array check in the last test.
  auto read = read_answer<T>(*parsed);
  if (!read) return "not read: " + read.error();
  return json::to_json(*read);
}

// Each answer fixture's name begins with the record it holds.
const std::map<std::string, std::function<std::string(const std::string&)>>& readers() {
  // Built on the first call and kept for the whole run, so the pointer the fixture test takes to
  // an entry stays valid after this returns.
  static const std::map<std::string, std::function<std::string(const std::string&)>> table = {
      {"checkout", through<RemoteCheckout>},
      {"terminal-created", through<TerminalCreated>},
      {"prepared-prompt", through<PreparedPrompt>},
      {"removed-worktree", through<RemovedWorktree>},
      {"directory-listing", through<files::DirectoryListing>},
      {"file-text", through<files::FileText>},
      {"file-image", through<files::FileImage>},
      {"file-matches", through<std::vector<files::FileMatch>>},
      {"file-diff", through<changes::FileDiff>},
      {"turn-snapshot", through<changes::TurnSnapshot>},
      {"turn-changes", through<changes::TurnChanges>},
      {"status", through<WorktreeStatus>},
      {"history", through<std::vector<changes::CommitEntry>>},
      {"commit-files", through<std::vector<changes::CommitFile>>},
      {"branch-sync", through<changes::BranchSync>},
      {"last-message", through<changes::LastCommitMessage>},
      {"drafted-message", through<changes::DraftedMessage>},
      {"pull-request", through<pr::PullRequest>},
      {"pull-request-form", through<pr::PullRequestForm>},
      {"created-pull-request", through<pr::CreatedPullRequest>},
      {"merge-methods", through<std::vector<pr::MergeMethod>>},
      {"file-page", through<pr::PullRequestFilePage>},
      {"discussion", through<pr::Discussion>},
      {"check-log", through<pr::CheckLog>},
      {"drafted-pull-request", through<pr::DraftedPullRequest>},
      {"github-account", through<pr::GitHubAccount>},
  };
  return table;
}

TEST(Answers, FixtureAnswersReadAndWriteBackByteForByte) {
  const auto answers = fixtures::all("answers");
  // Without this, an empty fixture set would pass with nothing compared.
  ASSERT_FALSE(answers.empty());
  for (const auto& f : answers) {
    // The longest record name that begins the fixture's name.
    const std::function<std::string(const std::string&)>* reader = nullptr;
    // Some record names are prefixes of others: "pull-request-form" matches both "pull-request"
    // (12 characters) and itself (17), and must get the longer one's reader.
    std::size_t best = 0;
    for (const auto& [record, read] : readers()) {
      if (f.name.starts_with(record) && record.size() > best) {
        reader = &read;
        best = record.size();
      }
    }
    // Has to be fatal, because the next line dereferences `reader`.
    ASSERT_NE(reader, nullptr) << f.name << " names no record";
    // A fixture must hold exactly what `to_json` writes. For a removed worktree, leaving out a
    // null `branch` would still read but fail here, since it is written back as null.
    EXPECT_EQ((*reader)(f.text), f.text) << f.name;
  }
}

TEST(Answers, AbsentOptionalsAreWrittenAsNullAndReadBackAsNone) {
  EXPECT_EQ(through<RemovedWorktree>(R"({"branchDeleted":true})"),
            R"({"branch":null,"branchDeleted":true,"branchKeptReason":null})");
  EXPECT_EQ(through<RemoteCheckout>(R"({"path":"/p","gitCommonDir":"/p/.git","gitIdentity":"1:2","head":"h"})"),
            R"({"path":"/p","gitCommonDir":"/p/.git","gitIdentity":"1:2","branch":null,"head":"h"})");
  // The keys go in as b, A, a/x and come out as A, a/x, b: sorted by byte value, so capitals
  // precede small letters, whatever the input order.
  EXPECT_EQ(through<changes::TurnSnapshot>(R"({"states":{"b":{"digest":"Missing"},"A":{"digest":"Missing"},)"
                                           R"("a/x":{"digest":"Missing"}},"truncated":false})"),
            R"({"head":null,"states":{"A":{"staged":null,"unstaged":null,"original_path":null,"digest":"Missing"},)"
            R"("a/x":{"staged":null,"unstaged":null,"original_path":null,"digest":"Missing"},)"
            R"("b":{"staged":null,"unstaged":null,"original_path":null,"digest":"Missing"}},"truncated":false})");
  // A checkout may come as the array of its members; other answers may not.
  EXPECT_EQ(through<RemoteCheckout>(R"(["/p","/p/.git","1:2",null,"h"])"),
            R"({"path":"/p","gitCommonDir":"/p/.git","gitIdentity":"1:2","branch":null,"head":"h"})");
  // The three values fit the record's members in order and type, so it is the array form alone
  // that `read_answer` refuses.
  EXPECT_TRUE(through<RemovedWorktree>(R"([null,true,null])").starts_with("not read"));
}

}  // namespace
}  // namespace remote_wire
