// The whole server over its standard streams, as the desktop drives it: the
// greeting, the frame order, the journal, admission and every request and
// operation that this server answers itself, checked as the JSON that comes
// back (member order included) against real repositories, a local bare
// remote, the fake gh and the test agents.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/agents/hook_files.hpp"
#include "core/pull_request/fake_gh_for_tests.hpp"
#include "core/test_repos.hpp"
#include "server/wire_client_test_support.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace {

namespace fs = std::filesystem;
using server_wire::request_id;
using server_wire::ServerProcess;
using test_repos::git;
using namespace std::chrono_literals;

// Quotes and escapes text with the JSON writer from core, so paths and messages can be compared
// byte for byte with the server's answers.
std::string json_text(std::string_view text) {
  std::string out;
  tarn_core::json::write_string(out, text);
  return out;
}
// Takes JSON that is already written, so a string must be passed with its quotes. err differs: it
// quotes the message itself.
std::string ok(const std::string& json) { return R"({"Ok":)" + json + "}"; }
std::string err(const std::string& kind, std::string_view message) {
  return R"({"Err":{"kind":")" + kind + R"(","message":)" + json_text(message) + "}}";
}
// The SHA-256 in hex that the server gives for a file's content and that the journal keeps for a
// request.
std::string hash_of(std::string_view text) { return tarn_core::agents::hook_files::sha256_hex(text); }

// A host: its own home, journal folder and a repository with a bare origin.
struct Host {
  // The members are initialized in this order and build on each other. A Host must exist before
  // the first ServerProcess, which takes HOME and the state folder from the environment at its
  // start.
  fs::path root = test_support::make_temp_dir("host");
  fs::path home = root / "home";
  // Only named here and not created, so on a fresh host the server makes the folder itself.
  fs::path journal = root / "journal";
  // The comma expression creates the folder first and then gives its path, so HOME points at a
  // folder that exists from the start.
  test_support::ScopedEnv home_env{"HOME", (fs::create_directories(root / "home"), home.c_str())};
  test_support::ScopedEnv journal_env{"TARN_SERVER_STATE_DIR", journal.c_str()};
  fs::path repo = test_repos::make_repo(root / "repo");
  fs::path origin = root / "origin.git";

  Host() {
    test_repos::identify(repo);
    test_repos::add_bare_origin(repo, origin);
    // The answers about ahead, behind and pushed, and the pulls, need main to follow origin/main.
    git(repo, {"branch", "-q", "-u", "origin/main"});
  }

  // The checkout record of `folder` as the server's inspect answers it.
  std::string checkout(ServerProcess& server, const fs::path& folder, unsigned id = 9000) {
    // The default id 9000 lies far above those the tests count up from 1, so asking for a record
    // does not clash with a request of the test.
    const std::string answer = server.request(request_id(id), R"({"request":"inspect","path":)" + json_text(folder.string()) + "}");
    EXPECT_TRUE(answer.starts_with(R"({"Ok":)")) << answer;
    // The text {"Ok": takes 6 characters and the closing brace one more, so the record inside is 7
    // characters shorter than the answer.
    return answer.substr(6, answer.size() - 7);
  }
  // Builds the record from git and stat without the server. Tests compare the server's answer with
  // it, or use it to name a checkout before a server runs.
  std::string checkout_of(const fs::path& folder) const {
    struct stat info {};
    // git may print this folder relative to where it ran, such as .git, or as an absolute path
    // from a linked worktree. The / operator fits both, since an absolute right side replaces the
    // left.
    const fs::path common = fs::canonical(folder / git(folder, {"rev-parse", "--git-common-dir"}));
    ::stat(common.c_str(), &info);
    const std::string branch = git(folder, {"branch", "--show-current"});
    // The identity is the device and inode of the shared git folder, so a repository replaced at
    // the same path gives another record. A detached HEAD has no branch name and is written as
    // null.
    return R"({"path":)" + json_text(fs::canonical(folder).string()) + R"(,"gitCommonDir":)" + json_text(common.string()) +
           R"(,"gitIdentity":")" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) +
           R"(","branch":)" + (branch.empty() ? std::string("null") : json_text(branch)) + R"(,"head":")" +
           git(folder, {"rev-parse", "HEAD"}) + R"("})";
  }
};

// Both arguments are JSON texts and are put in as they stand.
std::string worktree(const std::string& checkout, const std::string& operation) {
  return R"({"request":"worktree","checkout":)" + checkout + R"(,"operation":)" + operation + "}";
}

// Sends each request and compares its answer; ids count up from `first`.
struct Exchange {
  ServerProcess& server;
  // Must start clear of the ids already used in the same journal, because the server refuses a
  // change whose id was recorded for other arguments.
  unsigned next;
  void expect(const std::string& request, const std::string& answer) {
    // The call waits for the answer, so the expectations of a test run one after another and each
    // sees the changes made by those before it.
    EXPECT_EQ(server.request(request_id(next++), request), answer) << request;
  }
};

// The journal identifier belongs to the folder and not to the process: the second server on the
// same host greets with the one the first gave.
TEST(ServerWire, GreetsWithItsJournalAndKeepsFramesInOrder) {
  Host host;
  std::string journal;
  {
    ServerProcess server;
    const auto id = server.hello();
    ASSERT_TRUE(id.as_string());
    journal = *id.as_string();
    server.send(0, R"({"type":"ping"})");
    auto pong = server.next_frame();
    ASSERT_TRUE(pong);
    // The greetings were frame 0 on both sides. The pong is therefore the server's frame 1, and it
    // acknowledges the desktop's ping, which also was frame 1.
    EXPECT_EQ(server_wire::compact(*pong), R"({"channel":0,"seq":1,"ack":1,"body":{"type":"pong"}})");
    // A frame and its body may also come as arrays.
    server.send_text(R"([0,2,1,["ping",null]])");
    pong = server.next_frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(server_wire::compact(*pong), R"({"channel":0,"seq":2,"ack":2,"body":{"type":"pong"}})");
    EXPECT_EQ(server.finish(), 0);
  }
  ServerProcess again;
  EXPECT_EQ(*again.hello().as_string(), journal);
  // After the greeting the next number is 1. A 3 leaves a gap, and the server ends instead of
  // waiting for the frames between.
  again.send_text(R"({"channel":0,"seq":3,"ack":0,"body":{"type":"ping"}})");
  EXPECT_EQ(again.wait(), 1);
  EXPECT_EQ(again.error_text(), "invalid remote frame\n");

  // Each frame is wrong in one way: it acknowledges a frame not yet sent, greets a second time,
  // puts a request on channel 0, or puts a pong on another channel. The first wrong frame ends the
  // process, so each case starts a server of its own.
  const struct {
    const char* frame;
    const char* text;
  } refused[] = {
      {R"({"channel":0,"seq":1,"ack":1,"body":{"type":"ping"}})", "invalid remote frame\n"},      // ack ahead of the sends
      {R"({"channel":0,"seq":1,"ack":0,"body":{"type":"hello","data":{"version":5}}})", "invalid remote frame\n"},
      {R"({"channel":0,"seq":1,"ack":0,"body":{"type":"request","data":{"id":"00000000-0000-4000-8000-000000000001","request":{"request":"terminalList"}}}})",
       "invalid remote frame\n"},
      {R"({"channel":2,"seq":1,"ack":0,"body":{"type":"pong"}})", "invalid remote frame\n"},
  };
  for (const auto& c : refused) {
    ServerProcess server;
    server.hello();
    server.send_text(c.frame);
    EXPECT_EQ(server.wait(), 1) << c.frame;
    EXPECT_EQ(server.error_text(), c.text) << c.frame;
  }
}

TEST(ServerWire, RefusesAnIncompatibleDesktopAndAJournalOthersCanRead) {
  Host host;
  {
    ServerProcess server;
    server.send_text(R"({"channel":0,"seq":0,"ack":0,"body":{"type":"hello","data":{"version":4}}})");
    auto answer = server.next_frame();
    ASSERT_TRUE(answer);
    // The server states its own version before it ends, so the desktop can tell what the host
    // speaks. No journal is named in this answer.
    EXPECT_EQ(server_wire::compact(*answer), R"({"channel":0,"seq":0,"ack":0,"body":{"type":"hello","data":{"version":5}}})");
    EXPECT_EQ(server.wait(), 1);
    EXPECT_EQ(server.error_text(), "remote protocol version 4 is incompatible with 5\n");
  }
  {
    // The argument is judged only after the greeting went out: the hello arrives complete with its
    // journal, and then the server ends.
    ServerProcess server({"not-a-uuid"});
    EXPECT_TRUE(server.hello().as_string());
    EXPECT_EQ(server.wait(), 1);
    EXPECT_EQ(server.error_text(), "invalid remote frame\n");
  }
  {
    // One identifier in either form picks one host folder.
    ServerProcess plain({"0123456789ABCDEF0123456789abcdef"});
    plain.hello();
    EXPECT_EQ(plain.finish(), 0);
    // The upper-case half of the identifier is folded to lower case, so a host has one folder
    // however the identifier is spelled.
    EXPECT_TRUE(fs::is_directory(host.home / ".tarn-server" / "h-0123456789abcdef0123456789abcdef"));
  }
  fs::create_directories(host.journal);
  // Read and search rights for the group are enough to refuse the folder; nobody else needs to be
  // able to write there.
  fs::permissions(host.journal, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ServerProcess server;
  server.send_text(R"({"channel":0,"seq":0,"ack":0,"body":{"type":"hello","data":{"version":5}}})");
  EXPECT_EQ(server.wait(), 1);
  // The journal is opened before the greeting is answered, so here the desktop gets no frame at
  // all and only the error stream tells why.
  EXPECT_EQ(server.rest_of_output(), "");
  EXPECT_EQ(server.error_text(), "remote stream: the RPC journal must be private\n");
}

// One record serves the whole test although HEAD moves on with the commit. What must stay the same
// is the repository behind the path, as the last case shows.
TEST(ServerWire, FileAndChangeOperationsAnswerTheirRecords) {
  Host host;
  ServerProcess server;
  server.hello();
  const std::string c = host.checkout(server, host.repo);
  // The server's record and the one computed here must agree byte for byte; other tests rely on
  // this when they use checkout_of alone.
  EXPECT_EQ(c, host.checkout_of(host.repo));
  Exchange x{server, 1};
  // The hash of the file as committed. It is the answer to the first read, then the right expected
  // hash for one write and an outdated one for the next.
  const std::string hello = hash_of("hello\n");

  x.expect(worktree(c, R"({"method":"directory","path":""})"),
           ok(R"({"entries":[{"name":"README.md","kind":"file","symlink":false,"ignored":false}],"truncated":false})"));
  x.expect(worktree(c, R"({"method":"read","path":"README.md"})"), ok(R"({"content":"hello\n","hash":")" + hello + R"("})"));
  // Refused for its .. part, although the path as a whole would lead back to a file that exists.
  x.expect(worktree(c, R"({"method":"read","path":"a/../README.md"})"),
           err("invalidPath", "not a valid path inside the worktree: a/../README.md"));
  x.expect(worktree(c, R"({"method":"read","path":"none/missing.txt"})"), err("pathNotFound", "none/missing.txt does not exist"));
  // These are the first six bytes of the PNG signature, enough for the server to tell the type; in
  // base64 they read iVBORw0K.
  test_support::write_file(host.repo / "pic.png", std::string("\x89PNG\r\n", 6));
  x.expect(worktree(c, R"({"method":"image","path":"pic.png"})"), ok(R"({"mime":"image/png","data":"iVBORw0K"})"));
  // Taken away again so that the status below lists README.md alone.
  fs::remove(host.repo / "pic.png");
  x.expect(worktree(c, R"({"method":"image","path":"README.md"})"),
           err("binaryFile", "README.md is not a text file Tarn can edit"));
  x.expect(worktree(c, R"({"method":"write","path":"README.md","content":"hi\n","expectedHash":")" + hello + R"("})"),
           ok(R"({"content":"hi\n","hash":")" + hash_of("hi\n") + R"("})"));
  // The request still names the hash of the old content, but the file now holds "hi", so it is not
  // overwritten.
  x.expect(worktree(c, R"({"method":"write","path":"README.md","content":"x\n","expectedHash":")" + hello + R"("})"),
           err("fileChanged", "README.md changed on disk since it was opened"));
  x.expect(worktree(c, R"({"method":"search","directory":"","query":"read","includeIgnored":false,"includeHidden":false})"),
           ok(R"([{"path":"README.md","ignored":false}])"));
  // Create and rename answer with the new path. After the delete, the worktree is back to the
  // single changed file that diff and status expect.
  x.expect(worktree(c, R"({"method":"create","directory":"","name":"new.txt","folder":false})"), ok(R"("new.txt")"));
  x.expect(worktree(c, R"({"method":"rename","path":"new.txt","name":"renamed.txt"})"), ok(R"("renamed.txt")"));
  x.expect(worktree(c, R"({"method":"delete","path":"renamed.txt"})"), ok("null"));
  x.expect(worktree(c, R"({"method":"diff","path":"README.md","originalPath":null,"source":{"kind":"head"}})"),
           ok(R"({"original":"hello\n","modified":"hi\n"})"));
  const std::string head = git(host.repo, {"rev-parse", "HEAD"});
  // The answer is a pair: the list of changed files, then the commit at HEAD.
  x.expect(worktree(c, R"({"method":"status"})"),
           ok(R"([[{"path":"README.md","originalPath":null,"staged":null,"unstaged":"modified","stagedLines":null,"unstagedLines":{"added":1,"removed":1}}],")" +
              head + R"("])"));
  // One path that is not allowed refuses the request, even beside a valid one.
  x.expect(worktree(c, R"({"method":"stage","paths":["README.md",".git/config"]})"),
           err("invalidPath", "not a valid path inside the worktree: .git/config"));
  // Staged, taken back and staged again, which leaves exactly this one change in the index for the
  // commit.
  x.expect(worktree(c, R"({"method":"stage","paths":["README.md"]})"), ok("null"));
  x.expect(worktree(c, R"({"method":"unstage","path":"README.md","originalPath":null})"), ok("null"));
  x.expect(worktree(c, R"({"method":"stage","paths":["README.md"]})"), ok("null"));
  x.expect(worktree(c, R"({"method":"commit","summary":"Say hi","description":"","amend":false,"allowPushed":false})"),
           ok("null"));
  // The commit before took all that was staged, so the index equals HEAD again.
  x.expect(worktree(c, R"({"method":"commit","summary":"Again","description":"","amend":false,"allowPushed":false})"),
           err("invalidCommit", "nothing is staged to commit"));
  x.expect(worktree(c, R"({"method":"lastMessage"})"), ok(R"({"summary":"Say hi","description":""})"));
  const std::string second = git(host.repo, {"rev-parse", "HEAD"});
  const std::string when = git(host.repo, {"log", "-1", "--format=%at"});
  // pushed is false because the new commit is not on origin/main yet.
  x.expect(worktree(c, R"({"method":"history","limit":1})"),
           ok(R"([{"hash":")" + second + R"(","shortHash":")" + second.substr(0, 7) +
              R"(","subject":"Say hi","author":"Tarn Test","timestamp":)" + when + R"(,"pushed":false}])"));
  x.expect(worktree(c, R"({"method":"commitFiles","hash":")" + second + R"("})"),
           ok(R"([{"path":"README.md","originalPath":null,"kind":"modified","lines":{"added":1,"removed":1}}])"));
  // One commit ahead is the new one. upstreamCommit is still the commit that `head` took before
  // it.
  x.expect(worktree(c, R"({"method":"branch"})"),
           ok(R"({"branch":"main","upstream":"origin/main","ahead":1,"behind":0,"remote":"origin","rewritten":false,"upstreamCommit":")" +
              head + R"("})"));
  // The branch answer above said that nothing was rewritten, and a force push is refused in that
  // state. The plain push after it goes through.
  x.expect(worktree(c, R"({"method":"forcePush"})"),
           err("changeRefused", "The remote branch has changes this checkout did not rewrite. Fetch and review it before pushing."));
  x.expect(worktree(c, R"({"method":"push"})"), ok("null"));
  // Asks the bare origin itself, so the push is proved by its effect and not only by the answer.
  EXPECT_EQ(git(host.origin, {"rev-parse", "main"}), second);
  x.expect(worktree(c, R"({"method":"fetch"})"), ok("null"));
  // An untracked file is enough to hold back a pull; discarding it deletes the file and the same
  // pull then succeeds.
  test_repos::write(host.repo / "loose.txt", "loose\n");
  x.expect(worktree(c, R"({"method":"pull","kind":"fastForward"})"),
           err("changeRefused", "Commit or stash the remote worktree's changes before pulling."));
  x.expect(worktree(c, R"({"method":"discard","paths":["loose.txt"]})"), ok("null"));
  EXPECT_FALSE(fs::exists(host.repo / "loose.txt"));
  x.expect(worktree(c, R"({"method":"pull","kind":"fastForward"})"), ok("null"));

  // Sent without expect because the answer is needed again: the record in it goes back to the
  // server with endTurn. Its states are empty since the worktree is clean at this point.
  const std::string begin = server.request(request_id(x.next++), worktree(c, R"({"method":"beginTurn"})"));
  EXPECT_EQ(begin, ok(R"({"head":")" + second + R"(","states":{},"truncated":false})"));
  test_repos::write(host.repo / "turn.txt", "made\n");
  // The window's members are spelled started_at and ended_at in the request, but startedAt and
  // endedAt in the answer.
  x.expect(worktree(c, R"({"method":"endTurn","begin":)" + begin.substr(6, begin.size() - 7) +
                           R"(,"window":{"started_at":5,"ended_at":9,"shared":false}})"),
           ok(R"({"startedAt":5,"endedAt":9,"shared":false,"truncated":false,"files":[{"path":"turn.txt","originalPath":null,"kind":"added"}]})"));
  // A start head that reads as an option is refused as a revision; git writes no file.
  const fs::path written = host.root / "written-by-git";
  const std::string forged = server.request(
      request_id(x.next++),
      worktree(c, R"({"method":"endTurn","begin":{"head":)" + json_text("--output=" + written.string()) +
                      R"(,"states":{},"truncated":false},"window":{"started_at":5,"ended_at":9,"shared":false}})"));
  // Only the kind of the error is compared. The missing file is what shows that the text did not
  // act as an option.
  EXPECT_TRUE(forged.starts_with(R"({"Err":{"kind":"git")")) << forged;
  EXPECT_FALSE(fs::exists(written));

  // The record no longer names this worktree once its repository was replaced.
  fs::rename(host.repo / ".git", host.root / "old.git");
  // The new repository lies at the same path but has another git folder. The old one was moved and
  // not deleted, so its inode is still in use and the two identities must differ.
  git(host.repo, {"init", "-q"});
  x.expect(worktree(c, R"({"method":"status"})"),
           err("changeRefused", "This worktree no longer belongs to the registered remote checkout."));
  EXPECT_EQ(server.finish(), 0);
}

TEST(ServerWire, WorktreesAreCreatedLandedAndRemoved) {
  Host host;
  ServerProcess server;
  server.hello();
  const std::string c = host.checkout(server, host.repo);
  Exchange x{server, 1};
  // The records hold resolved paths. Only the root is resolved here, since the worker's folder
  // does not exist yet and canonical would fail on it.
  const fs::path worker = fs::canonical(host.root) / "worker";
  x.expect(worktree(c, R"({"method":"createWorktree","path":)" + json_text((host.repo / "inside").string()) + R"(,"branch":"w1"})"),
           err("changeRefused", "Choose a new directory outside the current worktree."));
  // git would take a name that begins with a dash for an option, so it is refused as a branch
  // name.
  x.expect(worktree(c, R"({"method":"createWorktree","path":"/tmp/x","branch":"-w"})"),
           err("changeRefused", "Choose a valid named Git branch."));
  const std::string created = server.request(
      request_id(x.next++), worktree(c, R"({"method":"createWorktree","path":)" + json_text(worker.string()) + R"(,"branch":"w1"})"));
  // Stops the test on a mismatch, because the worker's record is cut out of this answer and used
  // from here on.
  ASSERT_EQ(created, ok(host.checkout_of(worker)));
  const std::string w = created.substr(6, created.size() - 7);

  // The outer checkout is where the work lands, and `from` is the worktree it comes from; here
  // both are the same.
  x.expect(worktree(c, R"({"method":"land","from":)" + c + "}"),
           err("changeRefused", "Landing requires two distinct worktrees in the same repository."));
  test_repos::write(worker / "work.txt", "done\n");
  // work.txt is not even tracked yet, and that is enough to refuse the landing.
  x.expect(worktree(c, R"({"method":"land","from":)" + w + "}"),
           err("changeRefused", "the worker's worktree has uncommitted changes: they must be committed before landing"));
  git(worker, {"add", "work.txt"});
  git(worker, {"commit", "-q", "-m", "work"});
  // `w` was taken before the worker's commit and still carries the old head. The landing brings
  // over the commit made since, as the file in the main worktree shows.
  x.expect(worktree(c, R"({"method":"land","from":)" + w + "}"), ok(R"("merged w1")"));
  EXPECT_TRUE(fs::exists(host.repo / "work.txt"));

  x.expect(worktree(c, R"({"method":"removeWorktree","force":false,"mergedHead":null})"),
           err("changeRefused", "the main worktree cannot be removed"));
  // 39 characters are one short of a full SHA-1, so this text cannot be equal to the worktree's
  // head.
  x.expect(worktree(w, R"({"method":"removeWorktree","force":false,"mergedHead":")" + std::string(39, 'a') + R"("})"),
           err("changeRefused", "the pull request is not merged"));
  test_repos::write(worker / "left.txt", "x\n");
  x.expect(worktree(host.checkout_of(worker), R"({"method":"removeWorktree","force":false,"mergedHead":null})"),
           err("worktreeHasChanges", "the worktree has uncommitted changes"));
  // With force the untracked file goes together with the worktree. The branch is deleted as well,
  // and its commit stays reachable from main through the landing.
  x.expect(worktree(host.checkout_of(worker), R"({"method":"removeWorktree","force":true,"mergedHead":null})"),
           ok(R"({"branch":"w1","branchDeleted":true,"branchKeptReason":null})"));
  EXPECT_FALSE(fs::exists(worker));
  EXPECT_EQ(server.finish(), 0);
}

// One entry in the form gh prints for pr list. Its check failed, and the link ends in run 1 and
// job 2, which the checkLog requests and the rule for gh refer to.
std::string pull_request_json(unsigned number, const std::string& head, const char* state = "OPEN") {
  return R"({"number":)" + std::to_string(number) + R"(,"title":"Say hi","url":"https://github.com/ana/tarn/pull/)" +
         std::to_string(number) + R"(","state":")" + state +
         R"(","isDraft":false,"reviewDecision":null,"headRefName":"main","baseRefName":"dev","mergeStateStatus":"CLEAN","autoMergeRequest":null,"statusCheckRollup":[{"name":"build","workflowName":"CI","status":"COMPLETED","conclusion":"FAILURE","detailsUrl":"https://github.com/ana/tarn/actions/runs/1/job/2"}],"headRefOid":")" +
         head + R"(","isCrossRepository":false})";
}

TEST(ServerWire, PullRequestOperationsRecheckThePullRequestOnTheHost) {
  Host host;
  const std::string head = git(host.repo, {"rev-parse", "HEAD"});
  // A fork's pull request of the same branch name comes first and is passed over.
  std::string fork = pull_request_json(3, head);
  // The 25 characters are the member with its quotes, the colon and the word false, so the whole
  // member is exchanged and the JSON stays valid.
  fork.replace(fork.find(R"("isCrossRepository":false)"), 25, R"("isCrossRepository":true)");
  // The answers of the fake gh, matched by a full argument list or, under prefix, by how the list
  // begins. The list of pull requests holds number 3 from the fork first and the branch's own
  // number 7 after it.
  const std::string rules = "[" +
      tarn_core::json::write(tarn_core::json::Object{{"prefix", tarn_core::json::Array{"pr", "list"}},
                                                     {"stdout", "[" + fork + "," + pull_request_json(7, head) + "]"}}) +
      "," + fake_gh::rule({"pr", "close", "7"}, "") + "," +
      fake_gh::rule({"repo", "view", "--json", "mergeCommitAllowed,squashMergeAllowed,rebaseMergeAllowed"},
                         R"({"mergeCommitAllowed":true,"squashMergeAllowed":true,"rebaseMergeAllowed":false})") +
      "," + fake_gh::rule({"api", "repos/{owner}/{repo}/pulls/7/files?per_page=30&page=1"},
                               R"([{"filename":"README.md","status":"modified","additions":1,"deletions":1}])") +
      "," + fake_gh::rule({"pr", "comment", "7", "--body-file", "-"}, "") + "," +
      fake_gh::rule({"pr", "view", "7", "--json", "comments,reviews"}, R"({"comments":[],"reviews":[]})") + "," +
      tarn_core::json::write(tarn_core::json::Object{{"prefix", tarn_core::json::Array{"api", "graphql", "-f"}},
                                                     {"stdout", R"({"data":{"repository":{"pullRequest":{"reviewThreads":{"nodes":[{"id":"T1","isResolved":false,"isOutdated":false,"path":"README.md","line":1,"comments":{"nodes":[]}}]}}}}})"}}) +
      "," + fake_gh::rule({"api", "graphql", "--method=POST", "--input=-"}, "{}") + "," +
      tarn_core::json::write(tarn_core::json::Object{{"prefix", tarn_core::json::Array{"pr", "create"}},
                                                     {"stdout", "https://github.com/ana/tarn/pull/8\n"}}) +
      "," +
      fake_gh::rule({"run", "view", "--job", "2", "--log-failed"}, "build\tstep\tboom\n") + "," +
      fake_gh::rule({"api", "user", "--jq", ".login"}, "ana\n") + "," +
      fake_gh::rule({"api", "user/orgs", "--jq", ".[].login"}, "tarn-org\n") + "," +
      fake_gh::rule({"repo", "create", "ana/tarn", "--private", "--source=" + fs::canonical(host.repo).string(),
                          "--remote=origin"},
                         "") +
      "]";
  // Held by pointer so that it can be taken away before the test ends. It must be there before the
  // server starts, which looks for gh in the PATH it inherits.
  auto gh = std::make_unique<fake_gh::FakeGh>(rules);
  ServerProcess server;
  server.hello();
  const std::string c = host.checkout(server, host.repo);
  Exchange x{server, 1};
  // The words of gh are mapped on the way: OPEN and CLEAN become lower case, the conclusion
  // FAILURE becomes failed, and workflow and job are joined to "CI / build".
  const std::string pr = R"({"number":7,"title":"Say hi","url":"https://github.com/ana/tarn/pull/7","state":"open","isDraft":false,"review":null,"headBranch":"main","headSha":")" +
                         head + R"(","baseBranch":"dev","mergeState":"clean","autoMerge":false,"checks":[{"name":"CI / build","state":"failed","detailsUrl":"https://github.com/ana/tarn/actions/runs/1/job/2"}]})";
  x.expect(worktree(c, R"({"method":"pr"})"), ok(pr));
  // Rebase is missing because the repository does not allow it. The order is the server's own, as
  // gh names merge first.
  x.expect(worktree(c, R"({"method":"mergeMethods"})"), ok(R"(["squash","merge"])"));
  // A merge has to name the head commit that the user saw, so null is refused, while the close
  // below goes through without one.
  x.expect(worktree(c, R"({"method":"prAction","number":7,"action":{"kind":"merge","method":"squash","auto":false},"head":null})"),
           err("changeRefused", "Refresh the pull request before merging."));
  // The branch's pull request is number 7, so an action meant for number 8 is stopped before gh is
  // asked to close anything.
  x.expect(worktree(c, R"({"method":"prAction","number":8,"action":{"kind":"close"},"head":null})"),
           err("changeRefused", "The pull request changed. Refresh it before trying again."));
  x.expect(worktree(c, R"({"method":"prAction","number":7,"action":{"kind":"close"},"head":null})"), ok("null"));
  // gh is asked for 30 files a page. It returns a single one, so there is no next page, and its
  // missing patch is answered as null.
  x.expect(worktree(c, R"({"method":"prFiles","number":7,"head":")" + head + R"(","page":1})"),
           ok(R"({"files":[{"filename":"README.md","status":"modified","additions":1,"deletions":1,"patch":null}],"nextPage":null})"));
  x.expect(worktree(c, R"({"method":"prFiles","number":7,"head":"abc","page":1})"),
           err("changeRefused", "the pull request changed; reload it to see its files"));
  x.expect(worktree(c, R"({"method":"prDiscussion","number":7})"),
           ok(R"({"comments":[],"reviews":[],"threads":[{"id":"T1","path":"README.md","line":1,"resolved":false,"outdated":false,"comments":[]}]})"));
  // A body of spaces and newlines counts as empty.
  x.expect(worktree(c, R"({"method":"prComment","number":7,"body":" \n "})"),
           err("changeRefused", "Enter a comment before sending it."));
  x.expect(worktree(c, R"({"method":"prComment","number":7,"body":"Looks good"})"), ok("null"));
  // The pull request has the single thread T1, so T9 is refused without a reply being sent.
  x.expect(worktree(c, R"({"method":"reply","thread":"T9","body":"ok"})"),
           err("changeRefused", "This thread is no longer on the current pull request."));
  // Replying and resolving both reach gh as the same POST with its input on stdin, so a single
  // rule answers the two of them.
  x.expect(worktree(c, R"({"method":"reply","thread":"T1","body":"Done"})"), ok("null"));
  x.expect(worktree(c, R"({"method":"resolve","thread":"T1","resolved":true})"), ok("null"));
  // The link differs from the one in the pull request's checks only in its job number, 3 in place
  // of 2, and that is enough to refuse it.
  x.expect(worktree(c, R"({"method":"checkLog","detailsUrl":"https://github.com/ana/tarn/actions/runs/1/job/3","failedOnly":true})"),
           err("changeRefused", "That job is not associated with this pull request."));
  // gh prints job, step and text parted by tabs. The step becomes a heading with its lines below,
  // so "build, step, boom" turns into "## step" and "boom".
  x.expect(worktree(c, R"({"method":"checkLog","detailsUrl":"https://github.com/ana/tarn/actions/runs/1/job/2","failedOnly":true})"),
           ok(R"({"text":"## step\nboom","truncated":false})"));
  x.expect(worktree(c, R"({"method":"createPr","request":{"base":"dev","title":"Say hi","body":"","draft":false}})"),
           err("pullRequestExists", "this branch already has a pull request"));
  // The current branch is main as well. This is refused in its own words, although the branch also
  // has the pull request that decided the case above.
  x.expect(worktree(c, R"({"method":"createPr","request":{"base":"main","title":"Say hi","body":"","draft":false}})"),
           err("invalidPullRequest", "choose a different base branch"));
  x.expect(worktree(c, R"({"method":"githubAccount"})"), ok(R"({"login":"ana","organizations":["tarn-org"]})"));
  x.expect(worktree(c, R"({"method":"createGithubRemote","request":{"owner":"ana","name":"tarn","visibility":"private","push":false}})"),
           ok("null"));
  // needsPush is false because the commit is already on origin/main, and the suggested title is
  // the branch name with a capital letter.
  x.expect(worktree(c, R"({"method":"prForm"})"),
           ok(R"({"headBranch":"main","remote":"origin","bases":["main"],"defaultBase":"main","needsPush":false,"suggestedTitle":"Main"})"));

  // A branch without a pull request is published, then proposed.
  git(host.repo, {"checkout", "-q", "-b", "feature"});
  test_repos::commit_file(host.repo, "feature.txt", "f\n");
  // The fake gh still lists number 7, but that one has main as its head branch and so does not
  // count for feature.
  x.expect(worktree(c, R"({"method":"createPr","request":{"base":"main","title":"Add the feature","body":"Why.","draft":true}})"),
           ok(R"({"url":"https://github.com/ana/tarn/pull/8"})"));
  // The branch existed only in the checkout before, so finding its commit in the bare origin shows
  // that the server pushed it.
  EXPECT_EQ(git(host.origin, {"rev-parse", "feature"}), git(host.repo, {"rev-parse", "HEAD"}));
  const auto calls = gh->calls();
  ASSERT_FALSE(calls.empty());
  // Values are joined to their options by an equals sign, so a title that begins with a dash would
  // still be read as a title. The body goes through stdin and not through the arguments.
  EXPECT_EQ(calls.back().args, (std::vector<std::string>{"pr", "create", "--base=main", "--title=Add the feature",
                                                         "--body-file=-", "--draft", "--head=feature"}));
  EXPECT_EQ(calls.back().stdin_text, "Why.");
  EXPECT_EQ(server.finish(), 0);
  // gh missing answers as not installed.
  gh.reset();
  ServerProcess bare;
  bare.hello();
  // The journal folder is the same as before, so the ids start at 100, clear of those the first
  // server was given.
  Exchange y{bare, 100};
  y.expect(worktree(c, R"({"method":"pr"})"), err("ghNotInstalled", "the GitHub CLI (gh) is not installed or not on PATH"));
}


// The journal names its files after the request id without dashes, with .request for the
// fingerprint and .reply for the recorded answer.
std::string stem_of(unsigned n) {
  std::string id = request_id(n);
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}


TEST(ServerWire, TheJournalRunsAChangeOnceAndAnswersResendsFromItsRecord) {
  Host host;
  ServerProcess server;
  server.hello();
  const std::string c = host.checkout(server, host.repo);
  test_repos::write(host.repo / "README.md", "changed\n");
  git(host.repo, {"add", "README.md"});
  // The count before the first request; it may grow by one only, however often the commit is sent.
  const std::string commits = git(host.repo, {"rev-list", "--count", "HEAD"});
  const std::string commit = worktree(c, R"({"method":"commit","summary":"Once","description":"","amend":false,"allowPushed":false})");
  // The desktop lost the answers: its frames acknowledge none of them.
  server.hold_acks(true);
  const std::string first = server.request(request_id(1), commit);
  EXPECT_EQ(first, ok("null"));
  // The same request again, its members in another order and one unknown member added.
  const std::string reordered =
      R"({"operation":{"allowPushed":false,"amend":false,"description":"","summary":"Once","method":"commit","extra":1},"checkout":)" + c +
      R"(,"request":"worktree"})";
  // The fingerprint does not depend on the order of members or on unknown ones. A second run would
  // have answered that nothing is staged, so the equal answer shows that it came from the record.
  EXPECT_EQ(server.request(request_id(1), reordered), first);
  // Or as arrays, the checkout's members in order and the method by its number.
  const auto checkout_value = tarn_core::json::parse(c);
  ASSERT_TRUE(checkout_value);
  std::string checkout_array = "[";
  // Writes the record's values without their names, in the order they came. The comma is left out
  // while the text is still only the opening bracket.
  for (const auto& [key, value] : *checkout_value->as_object()) {
    checkout_array += (checkout_array.size() > 1 ? "," : "") + server_wire::compact(value);
  }
  checkout_array += "]";
  // Number 15 picks the commit, and its values follow in the order summary, description, amend,
  // allowPushed.
  EXPECT_EQ(server.request(request_id(1), R"(["worktree",)" + checkout_array + R"(,[15,"Once","",false,false]])"), first);
  // Three requests with the same id have been answered by now, and one commit was made.
  EXPECT_EQ(std::stoi(git(host.repo, {"rev-list", "--count", "HEAD"})), std::stoi(commits) + 1);
  // The same id with another summary is neither run nor answered from the record, since its
  // fingerprint differs.
  EXPECT_EQ(server.request(request_id(1), worktree(c, R"({"method":"commit","summary":"Other","description":"","amend":false,"allowPushed":false})")),
            err("internal", "The remote request ID was reused for different arguments."));
  EXPECT_TRUE(fs::exists(host.journal / (stem_of(1) + ".request")));
  EXPECT_EQ(test_support::read_file(host.journal / (stem_of(1) + ".reply")), R"({"Ok":null})");
  // A failure is recorded and replayed the same way.
  const std::string nothing = server.request(request_id(2), commit);
  EXPECT_EQ(nothing, err("invalidCommit", "nothing is staged to commit"));
  EXPECT_EQ(server.request(request_id(2), commit), nothing);
  // Reads leave nothing in the journal.
  EXPECT_TRUE(server.request(request_id(3), worktree(c, R"({"method":"status"})")).starts_with(R"({"Ok":)"));
  EXPECT_FALSE(fs::exists(host.journal / (stem_of(3) + ".request")));
  // Once the desktop acknowledged the answers, their records go.
  server.hold_acks(false);
  // Until here the records had to stay, because the desktop might still have asked again; with the
  // acknowledgement that is over.
  server.ack_all();
  server.ack_all();
  EXPECT_FALSE(fs::exists(host.journal / (stem_of(1) + ".request")));
  EXPECT_FALSE(fs::exists(host.journal / (stem_of(1) + ".reply")));
  EXPECT_FALSE(fs::exists(host.journal / (stem_of(2) + ".reply")));
  // A damaged record answers with the reader's text.
  test_support::write_file(host.journal / (stem_of(4) + ".request"), hash_of(worktree(c, R"({"method":"stage","paths":[]})")));
  // The request record above holds the hash of the very request sent next, so id 4 looks finished.
  // The stray x makes its recorded reply unreadable as JSON.
  test_support::write_file(host.journal / (stem_of(4) + ".reply"), R"({"Ok":null} x)");
  const std::string damaged = server.request(request_id(4), worktree(c, R"({"method":"stage","paths":[]})"));
  EXPECT_TRUE(damaged.starts_with(R"({"Err":{"kind":"internal","message":"remote RPC journal: )")) << damaged;
  EXPECT_EQ(server.finish(), 0);
}

TEST(ServerWire, AResendAfterTheServerDiedMidRequestCannotBeAnswered) {
  Host host;
  const std::string head = git(host.repo, {"rev-parse", "HEAD"});
  // gh takes three seconds for the comment, which leaves time to kill the server after the call
  // began and before an answer is recorded.
  tarn_core::json::Object slow{{"args", tarn_core::json::Array{"pr", "comment", "7", "--body-file", "-"}}, {"sleep", 3}};
  fake_gh::FakeGh gh("[" +
                     tarn_core::json::write(tarn_core::json::Object{{"prefix", tarn_core::json::Array{"pr", "list"}},
                                                                    {"stdout", "[" + pull_request_json(7, head) + "]"}}) +
                     "," + tarn_core::json::write(slow) + "]");
  // Computed without a server, because the first one started here is to be killed in the middle of
  // its only request.
  const std::string c = host.checkout_of(host.repo);
  const std::string comment = worktree(c, R"({"method":"prComment","number":7,"body":"Hello"})");
  {
    ServerProcess server;
    server.hello();
    server.send_request(request_id(1), comment);
    // Waits until gh has been called, not merely until the request was sent. A server killed
    // earlier might not have recorded the request yet, and the resend would then run as a new one.
    ASSERT_TRUE(test_support::wait_for([&] {
      for (const auto& call : gh.calls()) {
        if (call.args.size() > 1 && call.args[1] == "comment") return true;
      }
      return false;
    }, 20s));
    server.kill9();
  }
  ServerProcess again;
  again.hello();
  // The journal holds the request but no reply. Whether the comment was posted cannot be known, so
  // the server neither sends it again nor reports success.
  EXPECT_EQ(again.request(request_id(1), comment),
            err("internal",
                "The server cannot identify the outcome of an earlier attempt. Refresh the remote worktree before retrying."));
  int comments = 0;
  // The list covers the calls of both servers. The length is tested before args[1] is read, and
  // each match adds one.
  for (const auto& call : gh.calls()) comments += call.args.size() > 1 && call.args[1] == "comment";
  EXPECT_EQ(comments, 1);
  // An empty record, left by a stop before the fingerprint was written, runs as new.
  test_support::write_file(host.journal / (stem_of(2) + ".request"), "");
  EXPECT_EQ(again.request(request_id(2), worktree(c, R"({"method":"stage","paths":[]})")), ok("null"));
  EXPECT_EQ(again.finish(), 0);
}

TEST(ServerWire, AdmissionRefusesANinthRunningRequestAndASeventeenthUnacknowledgedAnswerButNotATerminalsStart) {
  Host host;
  const std::string head = git(host.repo, {"rev-parse", "HEAD"});
  fake_gh::FakeGh gh("[" +
                     tarn_core::json::write(tarn_core::json::Object{{"prefix", tarn_core::json::Array{"pr", "list"}},
                                                                    {"stdout", "[]"},
                                                                    {"sleep", 2}}) +
                     "]");
  const std::string c = host.checkout_of(host.repo);
  ServerProcess server;
  server.hello();
  std::vector<std::uint32_t> slow;
  // send_request does not wait for the answer, so eight lookups run side by side, kept busy by the
  // two seconds that the fake gh sleeps.
  for (unsigned i = 1; i <= 8; ++i) slow.push_back(server.send_request(request_id(i), worktree(c, R"({"method":"pr"})")));
  const std::uint32_t ninth = server.send_request(request_id(9), worktree(c, R"({"method":"pr"})"));
  // Read first, while the other eight are still running; their answers are collected further down.
  EXPECT_EQ(server.response_on(ninth), err("internal", "The remote host has too many requests in progress."));
  // Starting and ending terminals have room of their own: the handler answers it.
  const std::string unfit_terminal =
      R"({"request":"terminalCreate","session":"s1","cwd":"/","program":"","args":[],"env":[],"cols":80,"rows":0})";
  const std::string unfit = err("changeRefused", "Terminal size must be above zero.");
  // The complaint about the size is the handler's own, so getting it instead of the refusal for
  // too many requests shows that this one was let in. No terminal has to be started for that.
  EXPECT_EQ(server.request(request_id(30), unfit_terminal), unfit);
  // The eight that were admitted are all answered in spite of the ninth; null means that the
  // branch has no pull request.
  for (std::uint32_t channel : slow) EXPECT_EQ(server.response_on(channel), ok("null"));
  // With the eight lookups finished there is room for another request.
  EXPECT_EQ(server.request(request_id(10), worktree(c, R"({"method":"status"})")).substr(0, 6), R"({"Ok":)");

  server.hold_acks(true);
  const std::string stage = worktree(c, R"({"method":"stage","paths":[]})");
  // The ids from 11 to 26 make sixteen answers that the desktop has not acknowledged. None of
  // these requests is still running, yet the seventeenth is refused.
  for (unsigned i = 11; i < 27; ++i) EXPECT_EQ(server.request(request_id(i), stage), ok("null"));
  EXPECT_EQ(server.request(request_id(27), stage), err("internal", "The remote host has too many requests in progress."));
  // The refusal comes before anything is written, so the journal does not take id 27 for a request
  // that was begun.
  EXPECT_FALSE(fs::exists(host.journal / (stem_of(27) + ".request")));
  EXPECT_EQ(server.request(request_id(31), unfit_terminal), unfit);
  server.hold_acks(false);
  server.ack_all();
  EXPECT_FALSE(fs::exists(host.journal / (stem_of(11) + ".reply")));
  // The acknowledgement dropped the records and freed the places, so a change is accepted again.
  EXPECT_EQ(server.request(request_id(28), stage), ok("null"));
  EXPECT_EQ(server.finish(), 0);
}

TEST(ServerWire, CheckoutTerminalSizeAndPromptRequestsAnswerOnTheHost) {
  Host host;
  // Set before the server starts, because the prompt's answer names the shell from the server's
  // own environment.
  test_support::ScopedEnv shell("SHELL", "/bin/bash");
  ServerProcess server;
  server.hello();
  Exchange x{server, 1};
  fs::create_directories(host.repo / "sub");
  // The folder lies inside a checkout, but a record has to name the root of its worktree.
  x.expect(R"({"request":"inspect","path":)" + json_text((host.repo / "sub").string()) + "}",
           err("changeRefused", "Choose the root of a Git checkout, not a subdirectory."));
  x.expect(R"({"request":"inspect","path":"repo"})", err("changeRefused", "Choose an absolute path on the remote host."));
  // A link to the checkout answers the checkout itself.
  fs::create_symlink(host.repo, host.root / "link");
  x.expect(R"({"request":"inspect","path":)" + json_text((host.root / "link").string()) + "}", ok(host.checkout_of(host.repo)));
  // The origin is a plain folder path, neither HTTPS nor SSH, and is refused even though a
  // repository lies there.
  x.expect(R"({"request":"clone","origin":)" + json_text(host.origin.string()) + "}",
           err("changeRefused", "Choose a direct HTTPS or SSH Git origin without embedded credentials."));
  // The space in the address is enough to refuse it, so nothing is fetched in this test.
  x.expect(R"({"request":"bootstrap","origin":"https://example.com/a b","publishedBase":"main","expectedBase":null,"branch":"x"})",
           err("changeRefused", "Choose a direct HTTPS or SSH Git origin without embedded credentials."));
  x.expect(R"({"request":"terminalCreate","session":"s1","cwd":"/","program":"","args":[],"env":[],"cols":80,"rows":0})",
           err("changeRefused", "Terminal size must be above zero."));
  const std::string prompt = server.request(request_id(x.next++), R"({"request":"preparePrompt","text":"Do the task."})");
  // The prompts lie under HOME and not under the folder given by TARN_SERVER_STATE_DIR, which
  // moves only the journal here.
  const fs::path prompts = host.home / ".tarn-server" / "daemon" / "pty-v1" / "prompts";
  auto parsed = tarn_core::json::parse(prompt);
  ASSERT_TRUE(parsed) << prompt;
  const auto* answer = parsed->as_object()->find("Ok");
  ASSERT_TRUE(answer) << prompt;
  const fs::path file = *answer->as_object()->find("path")->as_string();
  EXPECT_EQ(file.parent_path(), prompts);
  // Only the beginning of the name is fixed; a prompt's file is found by the path in the answer.
  EXPECT_TRUE(file.filename().string().starts_with("prompt-"));
  EXPECT_EQ(test_support::read_file(file), "Do the task.");
  EXPECT_EQ(*answer->as_object()->find("shell")->as_string(), "/bin/bash");
  x.expect(R"({"request":"preparePrompt","text":")" + std::string(500'001, 'x') + R"("})", err("internal", "the prompt is too long"));
  // The folder was made privately by the first prompt. It is checked again for each one, so a
  // permission added later stops the next.
  fs::permissions(prompts, fs::perms::group_write, fs::perm_options::add);
  x.expect(R"({"request":"preparePrompt","text":"again"})", err("internal", "the server state directory must be private"));
  EXPECT_EQ(server.finish(), 0);
}

TEST(ServerWire, DraftsComeFromTheTestAgents) {
  Host host;
  test_support::FakePrograms programs;
  // Both agents are put on PATH before the server starts. opencode is not linked, so asking for it
  // by name fails and none of the others takes its place.
  programs.link("claude");
  programs.link("codex");
  ServerProcess server;
  server.hello();
  const std::string c = host.checkout(server, host.repo);
  Exchange x{server, 1};
  x.expect(worktree(c, R"({"method":"draftCommit","agent":"auto","style":""})"),
           err("commitDraft", "nothing is staged to draft a message from"));
  test_repos::write(host.repo / "README.md", "hello\nworld\n");
  git(host.repo, {"add", "README.md"});
  x.expect(worktree(c, R"({"method":"draftCommit","agent":"opencode","style":""})"),
           err("commitDraft", "OpenCode is not installed or not on PATH; choose another agent in Settings > Git"));
  {
    // The test agents take their answer from the environment they inherit, so it must be set
    // before a second server is started; the first one goes on without it.
    test_support::ScopedEnv answer("TARN_FAKE_AGENT_ANSWER", "Add the world\n\nIt was missing.\n");
    ServerProcess drafting;
    drafting.hello();
    // Both servers use the same journal folder, so these ids start at 50, away from those of the
    // first.
    Exchange y{drafting, 50};
    // The first line of the agent's answer becomes the summary, and what follows the blank line
    // the description, without the closing newline.
    y.expect(worktree(c, R"({"method":"draftCommit","agent":"claude","style":"Short."})"),
             ok(R"({"summary":"Add the world","description":"It was missing.","agentLabel":"Claude Code"})"));
    git(host.repo, {"checkout", "-q", "-b", "feature"});
    // Gives feature a commit that main does not have, so there is something to draft a pull
    // request from.
    git(host.repo, {"commit", "-q", "-m", "Add the world"});
    y.expect(worktree(c, R"({"method":"draftPr","base":"main","agent":"codex","style":""})"),
             ok(R"({"title":"Add the world","body":"It was missing.","agentLabel":"Codex"})"));
    EXPECT_EQ(drafting.finish(), 0);
  }
  EXPECT_EQ(server.finish(), 0);
}


TEST(ServerWire, StrayStreamMessagesChangeNothingAndRunningRequestsOutliveTheInput) {
  Host host;
  fake_gh::FakeGh gh("[" +
                     tarn_core::json::write(tarn_core::json::Object{{"prefix", tarn_core::json::Array{"pr", "list"}},
                                                                    {"stdout", "[]"},
                                                                    {"sleep", 1}}) +
                     "]");
  const std::string c = host.checkout_of(host.repo);
  ServerProcess server;
  server.hello();
  // No request ever opened channels 7 and 8. The credits, the write and the stop that arrive there
  // are dropped, and the connection stays up.
  for (int i = 0; i < 40; ++i) server.send(7, R"({"type":"streamCredit"})");
  server.send(7, R"({"type":"terminalWrite","data":{"data":"ls\n"}})");
  server.send(8, R"({"type":"watchStop"})");
  const std::uint32_t slow = server.send_request(request_id(1), worktree(c, R"({"method":"pr"})"));
  // An abort is meant for streams. Sent on the channel of a plain request it does not stop it, as
  // the answer at the end shows.
  server.send(slow, R"({"type":"streamAbort"})");
  // The desktop goes away while the lookup runs: its answer still comes.
  EXPECT_EQ(server.finish(), 0);
  // Looked at only after the process ended with 0, so the answer was written before the server
  // left and not cut off by the closed input.
  EXPECT_EQ(server.response_on(slow), ok("null"));
}
}  // namespace
