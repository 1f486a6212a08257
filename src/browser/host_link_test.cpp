/*
 * Runs HostLink against a fake host program, whose behaviour TARN_FAKE_HOST_MODE picks, and checks
 * what remains in the file system, in the process table and at the message handler. A Handler
 * gathers what the link passes on, and the tests wait on it for the end of the link. The run
 * folder and socket functions are also tested without a host. Some tests expect run_folders() to
 * come back empty, so a test that makes a folder has to remove it again, by hand or by dropping
 * its link.
 */
#include "browser/host_link.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "browser/browser_test_host.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace bp = browser_protocol;
using namespace std::chrono_literals;
using test::fake_host_program;
using test::run_folders;

// Counts what the reader hands over.
class Handler : public HostMessageHandler {
 public:
  // An empty message marks the end of the link. Ends are counted, not just flagged, so a test can
  // tell one end from two. The lock lets the link report from another thread while the test reads.
  void handle_host_message(std::optional<bp::FromHost> message, const std::shared_ptr<LinkSlot>&) override {
    std::lock_guard hold(lock_);
    if (message) {
      messages_.push_back(std::move(*message));
    } else {
      ++ends_;
    }
    changed_.notify_all();
  }
  // The predicate looks at the count, so an end reported before this call returns true at once.
  // After 10 seconds it gives false, which fails the test instead of hanging it.
  bool wait_end() {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, 10s, [&] { return ends_ > 0; });
  }
  int ends() {
    std::lock_guard hold(lock_);
    return ends_;
  }
  // Returns a copy made under the lock, so the caller can look through it, and keep pointers into
  // it, while more messages may still come in.
  std::vector<bp::FromHost> messages() {
    std::lock_guard hold(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bp::FromHost> messages_;
  int ends_ = 0;
};

// A client of the socket at `path`: the descriptor, or -1 when nobody listens.
int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds. The struct was zeroed above, so the path
  // always ends in a nul.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HostLink, RunFoldersArePrivateAndNumberedPerProcess) {
  auto first = create_run_folder();
  auto second = create_run_folder();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // One folder of this user's own holds them all, so a sandbox can hide it.
  EXPECT_EQ(first->parent_path(), run_folders_home());
  // The effective user id is part of the name, so user 1000 gets /dev/shm/tarn-browser-1000.
  EXPECT_EQ(run_folders_home(), fs::path("/dev/shm") / ("tarn-browser-" + std::to_string(::geteuid())));
  const std::string prefix = "tarn-browser-" + std::to_string(::getpid()) + "-";
  const std::string a = first->filename().string(), b = second->filename().string();
  ASSERT_TRUE(a.starts_with(prefix) && b.starts_with(prefix)) << a << " " << b;
  // Only the step between the two numbers is checked, not their values, since other tests in this
  // process may have used some already: "-4" must be followed by "-5".
  EXPECT_EQ(std::stoul(b.substr(prefix.size())), std::stoul(a.substr(prefix.size())) + 1);
  // The folder and the one that holds it must both have mode 0700 exactly, with no access for the
  // group or others.
  for (const fs::path& folder : {*first, run_folders_home()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  fs::remove_all(*first);
  fs::remove_all(*second);
}

// A folder left under the next name (by a killed desktop whose process id
// this one got again) is passed over, not a reason to fail.
TEST(HostLink, ARunFolderNameTakenAlreadyIsPassedOver) {
  auto probe = create_run_folder();
  ASSERT_TRUE(probe) << probe.error();
  const std::string prefix = "tarn-browser-" + std::to_string(::getpid()) + "-";
  // The probe shows where the numbering stands. If it ends in 7, folder 8 is made by hand as the
  // stale one, and the next call has to give 9.
  const unsigned long next = std::stoul(probe->filename().string().substr(prefix.size())) + 1;
  const fs::path stale = probe->parent_path() / (prefix + std::to_string(next));
  ASSERT_TRUE(fs::create_directory(stale));
  auto folder = create_run_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename().string(), prefix + std::to_string(next + 1));
  for (const fs::path& made : {*probe, stale, *folder}) fs::remove_all(made);
}

// Only a folder whose process is gone, and that is this user's real folder,
// is taken for a killed desktop's.
TEST(HostLink, AbandonedRunFoldersAreRemovedAndOthersKept) {
  // Yields a process id that no longer belongs to a process. The wait is needed because an exited
  // child holds its id until it is reaped. _exit keeps the child from running the exit handlers it
  // inherited from the test program.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path base = test_support::make_temp_dir();
  const std::string gone = "tarn-browser-" + std::to_string(child) + "-0";
  // The parent of the test stands in for a desktop that still runs.
  const std::string alive = "tarn-browser-" + std::to_string(::getppid()) + "-3";
  const fs::path elsewhere = test_support::make_temp_dir();
  // Besides the dead and the live process there are two names that only resemble a run folder: one
  // with no number where the process id belongs, one that just starts alike.
  for (const std::string& name : {gone, alive, std::string("tarn-browser-x-1"), std::string("tarn-browsers")}) {
    // A nested folder and a file make sure that the removal has to be recursive.
    ASSERT_TRUE(fs::create_directories(base / name / "cache"));
    test_support::write_file(base / name / "frames", "pictures");
  }
  test_support::write_file(elsewhere / "keep", "kept");
  // By its name this link would qualify, as it carries the dead process id. It must stay because
  // it is a link, and what it points at must stay too.
  fs::create_directory_symlink(elsewhere, base / ("tarn-browser-" + std::to_string(child) + "-1"));

  remove_abandoned_run_folders(base);
  EXPECT_FALSE(fs::exists(base / gone));
  for (const std::string& name : {alive, std::string("tarn-browser-x-1"), std::string("tarn-browsers")}) {
    EXPECT_TRUE(fs::exists(base / name / "frames")) << name;
  }
  EXPECT_TRUE(fs::exists(elsewhere / "keep")) << "a link is not followed";
  EXPECT_TRUE(fs::is_symlink(base / ("tarn-browser-" + std::to_string(child) + "-1")));
}

TEST(HostLink, SocketPathsThatCannotBeBoundAreRefusedWithTheirReason) {
  // The 100 letters and "/link.sock" already make 110 bytes, more than the 108 that sun_path has
  // on Linux, before the temporary folder's own path is added.
  const fs::path deep = test_support::make_temp_dir() / std::string(100, 'd');
  auto long_path = bind_link_socket(deep);
  ASSERT_FALSE(long_path);
  EXPECT_EQ(long_path.error(), "local socket name length exceeds capacity of sun_path of sockaddr_un");
  // The length 8 is given so that the string keeps the nul and the "b" after it; without it the
  // text would end at "/tmp/a".
  auto nul = bind_link_socket(fs::path(std::string("/tmp/a\0b", 8)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "interior nul bytes are not allowed inside Unix domain socket names");

  const fs::path folder = test_support::make_temp_dir();
  {
    // The inner scope ends the life of the bound socket, and the check after it expects the
    // destructor to have removed the socket's file.
    auto bound = bind_link_socket(folder);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(bound->text(), (folder / "link.sock").string());
    EXPECT_TRUE(fs::exists(folder / "link.sock"));
    EXPECT_FALSE(bind_link_socket(folder)) << "a second socket on the same path";
  }
  EXPECT_FALSE(fs::exists(folder / "link.sock"));
}

TEST(HostLink, StartFailuresNameTheCauseAndLeaveNoRunFolder) {
  auto handler = std::make_shared<Handler>();
  {
    auto missing = HostLink::start("/nonexistent/tarn-browser-host", handler, std::make_shared<LinkSlot>());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, HostError::Kind::Start);
    EXPECT_TRUE(host_error_message(missing.error()).starts_with("the browser host could not be started: "));
  }
  {
    // Has to be set before the start, so that the launched program finds it in its environment.
    test_support::ScopedEnv mode("TARN_FAKE_HOST_MODE", "exit-3");
    auto exited = HostLink::start(fake_host_program(), handler, std::make_shared<LinkSlot>());
    ASSERT_FALSE(exited);
    EXPECT_EQ(host_error_message(exited.error()), "the browser host exited before it connected (exit status: 3)");
  }
  EXPECT_TRUE(run_folders().empty());
  // A failed start is reported by the return value alone; the handler hears of no end, since there
  // was no link to end.
  EXPECT_EQ(handler->ends(), 0);
}

TEST(HostLink, OnlyTheLaunchedHostIsAcceptedAndTheSocketGoesOnceItHasConnected) {
  test_support::ScopedEnv mode("TARN_FAKE_HOST_MODE", "late-connect");
  auto handler = std::make_shared<Handler>();
  // The start returns only once the host has connected or failed, so it runs on a thread of its
  // own while this one plays the stranger.
  auto starting = std::async(std::launch::async, [&] {
    return HostLink::start(fake_host_program(), handler, std::make_shared<LinkSlot>());
  });
  // Somebody else reaches the socket before the host does. The socket's file
  // is there from the bind, a moment before it listens.
  fs::path folder;
  int stranger = -1;
  // Tries again until a connection succeeds: an attempt between bind and listen is refused and
  // leaves the descriptor at -1. Once it is set, the first condition keeps later folders from
  // opening a second connection.
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& found : run_folders()) {
      if (stranger < 0 && fs::exists(found / "link.sock")) {
        stranger = connect_to(found / "link.sock");
        folder = found;
      }
    }
    return stranger >= 0;
  }));
  char byte = 0;
  // A result of 0 means that the other side closed the connection. The call blocks until then, so
  // no polling is needed.
  EXPECT_EQ(::recv(stranger, &byte, 1, 0), 0) << "the stranger's connection is closed, not kept";
  ::close(stranger);

  // The fake host holds back its connection until this file appears. Writing it only now makes
  // sure that the stranger was turned away before the host came.
  test_support::write_file(folder / "go", "");
  auto link = starting.get();
  ASSERT_TRUE(link) << host_error_message(link.error());
  EXPECT_EQ((*link)->run_folder(), folder);
  EXPECT_FALSE(fs::exists(folder / "link.sock"));
  EXPECT_LT(connect_to(folder / "link.sock"), 0);
  EXPECT_TRUE((*link)->is_running());
  EXPECT_TRUE((*link)->write_host_command(bp::host_command::CreatePage{1}));

  // Read before the reset, because the link that knows the id is gone afterwards.
  const int pid = (*link)->host_pid();
  // Destroys the link held inside the result. The process and the folder are checked right after
  // it without waiting, so the destructor has to finish both before it returns.
  link->reset();
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_FALSE(fs::exists(folder));
  // An orderly close reports an end to the handler too, not only a host that breaks off.
  EXPECT_TRUE(handler->wait_end());
}

TEST(HostLink, AHostThatNeverConnectsIsKilledAtTheConnectLimit) {
  // The default limit is checked as a value, and the run below uses 2 seconds so the test need not
  // wait for 20.
  EXPECT_EQ(HostLinkTimings{}.connect_limit, 20s);
  test_support::ScopedEnv mode("TARN_FAKE_HOST_MODE", "late-connect");
  const auto started = std::chrono::steady_clock::now();
  auto link = HostLink::start(fake_host_program(), std::make_shared<Handler>(), std::make_shared<LinkSlot>(),
                              HostLinkTimings{.connect_limit = 2s});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(link);
  // The product's limit is what the text names.
  EXPECT_EQ(host_error_message(link.error()), "the browser host did not connect within 20 seconds");
  // The lower bound shows that the host was given its time; the upper one leaves 5 seconds for a
  // slow machine and still lies far below the default of 20.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 7s);
  EXPECT_TRUE(run_folders().empty());
  // The launched host was killed, not left waiting to connect.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    // A failed start hands back no process id, so the host is looked up by its command line. Both
    // parts must match: the script's name, and the run folder prefix of this very process, which
    // leaves out hosts that other test runs started. The number is parsed only after a match, so
    // entries of /proc that are no processes never get that far.
    const std::string cmdline = test_support::read_file(entry.path() / "cmdline");
    if (cmdline.find("fake_browser_host.py") != std::string::npos &&
        cmdline.find("tarn-browser-" + std::to_string(::getpid()) + "-") != std::string::npos) {
      EXPECT_FALSE(test::process_alive(std::stoi(entry.path().filename().string()))) << cmdline;
    }
  }
}

TEST(HostLink, AHostThatIgnoresShutdownIsKilledAtTheShutdownLimit) {
  EXPECT_EQ(HostLinkTimings{}.shutdown_limit, 3s);
  test_support::ScopedEnv mode("TARN_FAKE_HOST_MODE", "ignore-shutdown");
  auto handler = std::make_shared<Handler>();
  auto link = HostLink::start(fake_host_program(), handler, std::make_shared<LinkSlot>(),
                              HostLinkTimings{.shutdown_limit = 1s});
  ASSERT_TRUE(link) << host_error_message(link.error());
  const int pid = (*link)->host_pid();
  const fs::path folder = (*link)->run_folder();
  const auto started = std::chrono::steady_clock::now();
  link->reset();
  const auto took = std::chrono::steady_clock::now() - started;
  // At least the full second must pass, as the host ignores the request to stop; beyond that, 3
  // seconds are allowed for the kill and the cleaning up.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 4s);
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(HostLink, ALineThatIsNoMessageClosesTheLink) {
  test_support::ScopedEnv mode("TARN_FAKE_HOST_MODE", "invalid-line");
  auto handler = std::make_shared<Handler>();
  auto link = HostLink::start(fake_host_program(), handler, std::make_shared<LinkSlot>());
  ASSERT_TRUE(link) << host_error_message(link.error());
  ASSERT_TRUE((*link)->write_host_command(bp::host_command::Page{1, bp::page_command::Cdp{1, "Page.enable", {}}}));
  ASSERT_TRUE(handler->wait_end());
  // Checked only after the end was reported, since the line is read independently of this thread.
  // From then on a write has to fail with an error, not be dropped silently.
  EXPECT_FALSE((*link)->is_running());
  auto refused = (*link)->write_host_command(bp::host_command::CreatePage{2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(host_error_message(refused.error()), "the link to the browser host is closed");
}

TEST(HostLink, AHostsLastMessageWithoutALineFeedIsStillHandedOn) {
  auto handler = std::make_shared<Handler>();
  auto link = HostLink::start(fake_host_program(), handler, std::make_shared<LinkSlot>());
  ASSERT_TRUE(link) << host_error_message(link.error());
  ASSERT_TRUE((*link)->write_host_command(bp::host_command::Page{1, bp::page_command::Cdp{7, "Last.word", {}}}));
  ASSERT_TRUE(handler->wait_end());
  // The end has been reported by now, so the count of two is final. The pointers taken below lead
  // into this copy, which must outlive them.
  const auto messages = handler->messages();
  ASSERT_EQ(messages.size(), 2u) << "ready, then the answer the host ended on";
  const auto* last = std::get_if<bp::from_host::Page>(&messages.back());
  ASSERT_NE(last, nullptr);
  const auto* answer = std::get_if<bp::page_event::CdpResult>(&last->event);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->id, 7u);
  // The unfinished line counts as a message and not as an end of its own, so exactly one end
  // follows it.
  EXPECT_EQ(handler->ends(), 1);
}

}  // namespace
}  // namespace tarn::browser
