/*
 * Runs the policy store against real files in temporary folders and checks both the answers and
 * the bytes left on disk. Each test builds its own PolicyHome, so no policy file carries over from
 * one test to the next. Most tests lay down a state through the public functions, then compare
 * error texts word for word and read the file again to show that a refused change wrote nothing.
 */
#include "bots/store/execution_policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// The store keeps its texts in an unnamed namespace, so they are repeated here; a change of
// wording has to be made in both places.
constexpr std::string_view kPolicyInvalidText = "The execution policy is invalid.";
constexpr std::string_view kPolicyNotRegularText = "Execution policy is not a regular file of the expected size.";
constexpr std::string_view kNotIsolatedText =
    "This agent terminal is not isolated to the worktree. Use the task command tool for isolated local commands, "
    "or have the owner grant access to this exact host.";

// home has to stay declared before root, since members are initialised in that order and root is
// built from home. Both files are expected beside the bots root, not inside it.
struct PolicyHome {
  fs::path home = make_temp_dir();
  fs::path root = home / "bots";
  fs::path policy() const { return home / "bot-execution-policy.json"; }
  fs::path registry() const { return home / "bot-one-task-terminals.json"; }
};

// The origin is a direct-chat key of the bot ana, which host_access accepts for that bot. Tests
// change one field at a time, so a refusal can be traced to that field.
OnceGrant worker_start(std::string host = "local") {
  return {std::move(host), "bot:ana:t1", "m-1", "/work/ana"};
}

// Feeds in a document that is out of order everywhere and compares the exact text written back,
// then tries documents that have to fail.
TEST(ExecutionPolicy, TheDocumentIsWrittenCompactAndSortedAndReadStrictly) {
  // The grant w2 is given as an array, read by position as host, origin, member, worktree; w1 is
  // an object with its members reversed. Both have to yield the same grant.
  auto read = parse_policy(
      R"({"zed":{"mode":"worktree","hosts":["b","a","a"],"once":{"w2":["h","o","m","t"],)"
      R"("w1":{"worktree":"t","member":"m","origin":"o","host":"h"}}},"ana":{"mode":"legacy","hosts":[],"once":{}}})");
  ASSERT_TRUE(read) << read.error();
  // ana moves before zed, w1 before w2, and the hosts b, a, a shrink to a, b. Members inside an
  // object follow the order of the Mapping fields, not the alphabet.
  EXPECT_EQ(policy_json(*read),
            R"({"ana":{"mode":"legacy","hosts":[],"once":{}},"zed":{"mode":"worktree","hosts":["a","b"],)"
            R"("once":{"w1":{"host":"h","origin":"o","member":"m","worktree":"t"},)"
            R"("w2":{"host":"h","origin":"o","member":"m","worktree":"t"}}}})");
  EXPECT_TRUE(parse_policy("{}"));
  // Apart from the last two, each document has a single defect. Those two cover text after a
  // complete value and no value at all.
  for (const char* bad : {
           R"({"a":{"mode":"worktree","hosts":[]}})",                                  // no once
           R"({"a":{"mode":"Worktree","hosts":[],"once":{}}})",                       // capital W
           R"({"a":{"mode":"legacy","hosts":[],"once":{},"extra":1}})",               // unknown member
           R"({"a":{"mode":"legacy","hosts":[],"once":{"w":{"host":"h","origin":"o","member":"m","worktree":"t","x":""}}}})",
           R"({"a":{"mode":"legacy","hosts":[],"once":{"w":["h","o","m"]}}})",         // three of four
           R"({"a":{"mode":"legacy","hosts":[1],"once":{}}})",                         // wrong type
           R"({} x)",
           "",
       }) {
    EXPECT_FALSE(parse_policy(bad)) << bad;
  }
}

// Puts something unusable at the policy path, then checks that readers and a change give the same
// error and that the path is left as it was.
TEST(ExecutionPolicy, AFileThatIsALinkEmptyInvalidOrTooLargeIsRefusedAndNeverOverwritten) {
  struct Case {
    std::string name;
    std::function<void(const PolicyHome&)> lay;
    std::string_view error;
  };
  // Valid on its own, so the link and size cases can fail only for the link or the size and not
  // for the content.
  const std::string valid = R"({"ana":{"mode":"worktree","hosts":[],"once":{}}})";
  const std::vector<Case> cases = {
      {"link", [&](const PolicyHome& h) { write_file(h.home / "real.json", valid); fs::create_symlink(h.home / "real.json", h.policy()); }, kPolicyNotRegularText},
      {"folder", [](const PolicyHome& h) { fs::create_directory(h.policy()); }, kPolicyNotRegularText},
      {"capital", [](const PolicyHome& h) { write_file(h.policy(), R"({"ana":{"mode":"Worktree","hosts":[],"once":{}}})"); }, kPolicyInvalidText},
      {"empty", [](const PolicyHome& h) { write_file(h.policy(), ""); }, kPolicyInvalidText},
      {"over the limit", [&](const PolicyHome& h) { write_file(h.policy(), valid + std::string(kPolicyFileLimit - valid.size() + 1, ' ')); }, kPolicyNotRegularText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyHome h;
    c.lay(h);
    // symlink_status does not follow links, so the link and folder cases leave this empty, as does
    // the empty file; the comparison below is then skipped.
    const auto before = fs::is_regular_file(fs::symlink_status(h.policy())) ? read_file(h.policy()) : std::string();
    EXPECT_EQ(load_policy(h.root).error(), c.error);
    EXPECT_EQ(execution_mode_of(h.root, "ana").error(), c.error);
    EXPECT_EQ(host_access(h.root, "ana", worker_start(), "w1", true).error(), c.error);
    // A change has to fail while loading. If the error were treated as an empty policy, the save
    // would replace the file.
    EXPECT_EQ(set_mode(h.root, "ana", ExecutionMode::Legacy).error(), c.error);
    if (!before.empty()) {
      EXPECT_EQ(read_file(h.policy()), before);
    }
    // Checks both directions: the link is still a link afterwards, and no other case has turned
    // into one.
    EXPECT_EQ(fs::symlink_status(h.policy()).type() == fs::file_type::symlink, c.name == "link");
  }
  // The other side of the size boundary. Trailing spaces are legal JSON, so a file of exactly
  // kPolicyFileLimit bytes loads, while the case above with one byte more is refused.
  PolicyHome exact;
  const std::string padded = R"({"ana":{"mode":"worktree","hosts":[],"once":{}}})";
  write_file(exact.policy(), padded + std::string(kPolicyFileLimit - padded.size(), ' '));
  EXPECT_EQ(execution_mode_of(exact.root, "ana"), ExecutionMode::Worktree);
  EXPECT_EQ(load_policy("/").error(), "The execution policy directory is unavailable.");
}

// Follows one bot through both modes, then checks the file's permissions and the add and remove
// path of a new bot.
TEST(ExecutionPolicy, ModeChangesDropExceptionsAndTheFileIsPrivate) {
  PolicyHome h;
  EXPECT_EQ(execution_mode_of(h.root, "ana"), ExecutionMode::Legacy);
  EXPECT_TRUE(bot_policy_entry(h.root, "ana")->hosts.empty());
  // The two queries above answered from defaults; asking must not create the file.
  EXPECT_FALSE(fs::exists(h.policy()));
  ASSERT_TRUE(set_mode(h.root, "ana", ExecutionMode::Worktree));
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "local", HostGrantChange::Allow, std::nullopt));
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "box", HostGrantChange::Allow, std::nullopt));
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "box", HostGrantChange::AllowTask, TaskException{"w1", worker_start("box")}));
  // The same mode keeps the exceptions; another drops them all.
  ASSERT_TRUE(set_mode(h.root, "ana", ExecutionMode::Worktree));
  // local was allowed first, yet box comes first, because hosts are kept sorted and not in the
  // order they were granted.
  EXPECT_EQ(bot_policy_entry(h.root, "ana")->hosts, (std::vector<std::string>{"box", "local"}));
  ASSERT_TRUE(set_mode(h.root, "ana", ExecutionMode::Legacy));
  // Both hosts and the grant for w1 are gone, but the entry stays with empty collections, since
  // the reader requires all three members.
  EXPECT_EQ(read_file(h.policy()), R"({"ana":{"mode":"legacy","hosts":[],"once":{}}})");
  struct stat info {};
  ASSERT_EQ(::stat(h.policy().c_str(), &info), 0);
  // The mask leaves only the permission bits: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(set_new_bot_policy(h.root, "bo"));
  EXPECT_EQ(execution_mode_of(h.root, "bo"), ExecutionMode::Worktree);
  ASSERT_TRUE(forget_bot(h.root, "bo"));
  // Removing bo must leave ana's entry exactly as it was.
  EXPECT_EQ(read_file(h.policy()), R"({"ana":{"mode":"legacy","hosts":[],"once":{}}})");
}

// Walks through the refusals in the order apply_host_grant checks them, then the effect of each
// kind of revoke.
TEST(ExecutionPolicy, HostGrantsNeedWorktreeAndRevokingAHostTakesItsTaskGrants) {
  PolicyHome h;
  EXPECT_EQ(apply_host_grant(h.root, "ana", "local", HostGrantChange::Allow, std::nullopt).error(),
            "Select Worktree only before assigning a host exception.");
  // The refused change added a default entry for ana in memory only, so there must still be no
  // file.
  EXPECT_FALSE(fs::exists(h.policy()));
  ASSERT_TRUE(set_mode(h.root, "ana", ExecutionMode::Worktree));
  EXPECT_EQ(apply_host_grant(h.root, "ana", "local", HostGrantChange::AllowTask, std::nullopt).error(),
            "Choose a pending task.");
  // worker_start() describes a start on local while the change names box, so the two hosts
  // disagree.
  EXPECT_EQ(apply_host_grant(h.root, "ana", "box", HostGrantChange::AllowTask, TaskException{"w1", worker_start()}).error(),
            "That task runs on a different host.");
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "box", HostGrantChange::Allow, std::nullopt));
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "box", HostGrantChange::AllowTask, TaskException{"w1", worker_start("box")}));
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "local", HostGrantChange::AllowTask, TaskException{"w2", worker_start()}));
  // Takes the host box and with it the grant for w1; w2 is for local and has to survive.
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "box", HostGrantChange::Revoke, std::nullopt));
  auto entry = bot_policy_entry(h.root, "ana");
  EXPECT_TRUE(entry->hosts.empty());
  EXPECT_EQ(entry->granted_tasks, (std::set<std::string>{"w2"}));
  // w9 was never granted. Revoking it succeeds and leaves w2 in place, which the next line then
  // removes.
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "local", HostGrantChange::RevokeTask, TaskException{"w9", worker_start()}));
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "local", HostGrantChange::RevokeTask, TaskException{"w2", worker_start()}));
  EXPECT_TRUE(bot_policy_entry(h.root, "ana")->granted_tasks.empty());
}

// Fills the shared budget with both kinds of permission, to show that task grants count as well as
// hosts.
TEST(ExecutionPolicy, A257thHostPermissionIsRefusedAndTheFileIsUnchanged) {
  PolicyHome h;
  ASSERT_TRUE(set_mode(h.root, "ana", ExecutionMode::Worktree));
  for (int i = 0; i < 255; ++i) {
    ASSERT_TRUE(apply_host_grant(h.root, "ana", "h" + std::to_string(i), HostGrantChange::Allow, std::nullopt));
  }
  // The 256th permission, after hosts h0 to h254, and the last one that is accepted.
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "local", HostGrantChange::AllowTask, TaskException{"w1", worker_start()}));
  const std::string full = read_file(h.policy());
  EXPECT_EQ(apply_host_grant(h.root, "ana", "one-more", HostGrantChange::Allow, std::nullopt).error(),
            "Too many host permissions for this bot.");
  EXPECT_EQ(read_file(h.policy()), full);
  // Leaves 254 hosts. The grant for w1 is on local, so revoking h0 does not touch it.
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "h0", HostGrantChange::Revoke, std::nullopt));
  EXPECT_EQ(bot_policy_entry(h.root, "ana")->hosts.size(), 254u);
}

// Takes host_access through its answers in the order it decides them: mode, origin, always-allowed
// host, task grant.
TEST(ExecutionPolicy, HostAccessForLegacyAChannelOriginAndAOneTaskGrantUsedOnce) {
  PolicyHome h;
  OnceGrant from_channel = worker_start();
  from_channel.origin = "bot:ana:ch-general";
  // Without an entry, and in Legacy, the origin is not looked at.
  EXPECT_EQ(host_access(h.root, "ana", from_channel, std::nullopt, true), HostAccess::NotIsolated);
  ASSERT_TRUE(set_mode(h.root, "ana", ExecutionMode::Legacy));
  EXPECT_EQ(host_access(h.root, "ana", from_channel, std::nullopt, true), HostAccess::NotIsolated);

  ASSERT_TRUE(set_mode(h.root, "ana", ExecutionMode::Worktree));
  ASSERT_TRUE(apply_host_grant(h.root, "ana", "box", HostGrantChange::Allow, std::nullopt));
  // box is always allowed by now, so the error below can come only from the channel origin, which
  // is checked before the host list.
  from_channel.host = "box";
  EXPECT_EQ(host_access(h.root, "ana", from_channel, std::nullopt, false).error(),
            "Host access is only available from the owner's direct bot chat.");
  OnceGrant other_bot = worker_start("box");
  // A well-formed direct-chat key, but of another bot; it must not open ana's hosts.
  other_bot.origin = "bot:bo:t1";
  EXPECT_FALSE(host_access(h.root, "ana", other_bot, std::nullopt, false));
  EXPECT_EQ(host_access(h.root, "ana", worker_start("box"), std::nullopt, false), HostAccess::AlwaysHost);

  ASSERT_TRUE(apply_host_grant(h.root, "ana", "local", HostGrantChange::AllowTask, TaskException{"w1", worker_start()}));
  OnceGrant moved = worker_start();
  moved.worktree = "/work/elsewhere";
  // Asks with consume set, yet the mismatch must not use up the grant: the next two calls still
  // find it.
  EXPECT_EQ(host_access(h.root, "ana", moved, "w1", true).error(), kNotIsolatedText);
  // Without consume this is only a question, and the grant is still there for the call that
  // follows.
  EXPECT_EQ(host_access(h.root, "ana", worker_start(), "w1", false), HostAccess::OneTask);
  EXPECT_EQ(host_access(h.root, "ana", worker_start(), "w1", true), HostAccess::OneTask);
  // The same call as before, but the grant is gone. host_access then finds no exception at all and
  // gives the not-isolated text, whereas consuming directly reports that the grant changed.
  EXPECT_EQ(host_access(h.root, "ana", worker_start(), "w1", true).error(), kNotIsolatedText);
  EXPECT_EQ(consume_one_task_grant(h.root, "ana", "w1", worker_start()).error(),
            "The one-task host grant expired or changed. Ask the owner to update it.");
}

// Checks the registry's stored order, its writes and its refusals.
TEST(ExecutionPolicy, TheOneTaskRegistryIsASortedSetWrittenOnlyOnChange) {
  PolicyHome h;
  EXPECT_TRUE(load_one_task_registry(h.root)->empty());
  ASSERT_TRUE(record_one_task_worker(h.root, "t-b", true));
  ASSERT_TRUE(record_one_task_worker(h.root, "t-a", true));
  // Every write renames a new file in, so an unchanged inode means no write.
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(h.registry().c_str(), &info), 0);
    return info.st_ino;
  };
  const auto first = inode();
  // Adding a present id and removing an absent one are the two calls that change nothing, so the
  // inode has to stay the same.
  ASSERT_TRUE(record_one_task_worker(h.root, "t-a", true));
  ASSERT_TRUE(record_one_task_worker(h.root, "t-x", false));
  EXPECT_EQ(inode(), first);
  // t-b was recorded first; the sorted text shows that the order of the calls does not reach the
  // file.
  EXPECT_EQ(read_file(h.registry()), R"(["t-a","t-b"])");
  ASSERT_TRUE(record_one_task_worker(h.root, "t-b", false));
  EXPECT_EQ(*load_one_task_registry(h.root), (std::set<std::string>{"t-a"}));
  // In turn: no JSON at all, an object in place of a list, and a list whose element is not a
  // string.
  for (const char* bad : {"", "{}", "[1]"}) {
    write_file(h.registry(), bad);
    EXPECT_EQ(load_one_task_registry(h.root).error(), "The one-task worker registry is invalid.") << bad;
    // Recording loads the registry first, so it fails with the same text and does not start a new
    // list over the bad one.
    EXPECT_EQ(record_one_task_worker(h.root, "t-c", true).error(), "The one-task worker registry is invalid.");
  }
  // A list with a repeat is accepted and collapsed, unlike the malformed ones above.
  write_file(h.registry(), R"(["b","a","b"])");
  EXPECT_EQ(*load_one_task_registry(h.root), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tarn::bots
