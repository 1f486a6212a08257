// The port listing: its readers of the kernel's tables, a made-up /proc that
// fixes which process holds which socket and where it works, and the real
// /proc with a Python web server started in a worktree.

#include "server/port_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "server/python_http_test_support.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::tunnel {
namespace {

namespace fs = std::filesystem;

// Column titles as in the kernel's table; the reader has to skip this line like any row that is
// not listening.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Builds one table line in which local, state and inode land in fields 1, 3 and 9, the ones the
// reader looks at. The local address is written in hexadecimal, port included.
std::string row(const std::string& local, const std::string& state, const std::string& inode) {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  1000        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// Each row differs from an accepted one in a single respect where it should be dropped. The ports
// are hexadecimal: 1435 is 5173, 0051 is 81, and 10000 is 65536, one more than 16 bits can hold.
// The last line has nine fields, one short of reaching the inode.
TEST(PortListing, ReadsListeningRowsOnly) {
  std::map<std::uint64_t, std::uint16_t> found;
  read_listening_sockets(std::string(kHeader) + row("0100007F:0BB8", "0A", "111") +      // 3000, listening
                             row("00000000:1435", "0A", "222") +                        // 5173 on any address
                             row("0100007F:1F90", "01", "333") +                        // established
                             row("0100007F:0050", "0A", "0") +                          // no inode
                             row("0100007F:+0051", "0A", "444") +                       // "+" allowed
                             row("0100007F:10000", "0A", "555") +                       // past 16 bits
                             "   1: 0100007F:0016 00000000:0000 0A 1 2 3 4 5\r\n",       // too few fields
                         found);
  // Comparing the whole map also proves that none of the other rows left an entry.
  EXPECT_EQ(found, (std::map<std::uint64_t, std::uint16_t>{{111, 3000}, {222, 5173}, {444, 81}}));
}

// The first text has parentheses and blanks inside the process name, which only a search for the
// last ")" survives. The next two lack a parent field or the name altogether and must give 0. A
// link must have the socket prefix and nothing but digits between the brackets.
TEST(PortListing, ReadsParentsAndSocketLinks) {
  EXPECT_EQ(parent_of_stat("42 (my (odd) name) S 7 42 42 0 -1"), 7u);
  EXPECT_EQ(parent_of_stat("42 (name) S"), 0u);
  EXPECT_EQ(parent_of_stat("no parenthesis"), 0u);
  EXPECT_EQ(socket_inode("socket:[12345]"), 12345u);
  EXPECT_FALSE(socket_inode("pipe:[12345]"));
  EXPECT_FALSE(socket_inode("socket:[]"));
  EXPECT_FALSE(socket_inode("socket:[12x]"));
}

// A /proc of processes given as {pid, parent, cwd, socket inodes in fd order}.
struct FakeProcess {
  int pid;
  int parent;
  fs::path cwd;
  std::vector<int> sockets;
};

// Writes only net/tcp, so each use also covers a missing tcp6 table. The returned folder is passed
// to list_worktree_ports in place of /proc.
fs::path fake_proc(const std::string& tcp, const std::vector<FakeProcess>& processes) {
  const fs::path proc = test_support::make_temp_dir("proc");
  test_support::write_file(proc / "net" / "tcp", std::string(kHeader) + tcp);
  for (const auto& p : processes) {
    const fs::path dir = proc / std::to_string(p.pid);
    test_support::write_file(dir / "stat", std::to_string(p.pid) + " (x) S " + std::to_string(p.parent) + " 1 1\n");
    fs::create_symlink(p.cwd, dir / "cwd");
    fs::create_directories(dir / "fd");
    int fd = 3;
    // A descriptor that is no socket, which the search must step over.
    fs::create_symlink("/dev/null", dir / "fd" / "0");
    // These links point at nothing that exists; that is enough, because the code under test reads
    // the link text and does not follow it.
    for (int inode : p.sockets) fs::create_symlink("socket:[" + std::to_string(inode) + "]", dir / "fd" / std::to_string(fd++));
  }
  // The name is not a number, so this folder must not be taken for a process.
  test_support::write_file(proc / "self" / "stat", "not a process\n");
  return proc;
}

// The table offers 3000, 3001, 8080, 8081 and 8082 under inodes 11 to 15. Process 201 works
// elsewhere and qualifies only through its parent 200, while 300 and 400 have no ancestor in the
// worktree.
TEST(PortListing, TakesTheWorktreesProcessesAndTheirChildren) {
  const fs::path worktree = fs::canonical(test_support::make_temp_dir("wt"));
  fs::create_directories(worktree / "web");
  const fs::path elsewhere = fs::canonical(test_support::make_temp_dir("elsewhere"));
  // Its path begins with the worktree's text but is a different folder, so a plain string prefix
  // test would wrongly let 8082 in.
  fs::create_directories(worktree.string() + "-sibling");
  const fs::path proc = fake_proc(row("0100007F:0BB8", "0A", "11") + row("0100007F:0BB9", "0A", "12") +
                                      row("00000000:1F90", "0A", "13") + row("0100007F:1F91", "0A", "14") +
                                      row("0100007F:1F92", "0A", "15"),
                                  {
                                      {100, 1, worktree / "web", {11, 12}},          // two ports: one counts
                                      {200, 1, worktree, {}},                        // a shell in the worktree
                                      {201, 200, elsewhere, {13}},                   // its server moved away
                                      {300, 1, elsewhere, {14}},                     // another project
                                      {400, 1, worktree.string() + "-sibling", {15}},  // a prefix, not below
                                  });
  // The descriptor folder's own order picks which of process 100's ports counts.
  const auto ports = list_worktree_ports(worktree, proc);
  // One port comes from process 100 and one from 201, in ascending order.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_TRUE(ports[0] == 3000 || ports[0] == 3001) << ports[0];
  EXPECT_EQ(ports[1], 8080);
}

// The only row is in state 01, not listening, so no socket is collected. The second folder has no
// tables at all, which must also read as an empty list and not as an error.
TEST(PortListing, NoListeningSocketAnswersEmptyWithoutLookingAtProcesses) {
  const fs::path proc = test_support::make_temp_dir("proc");
  test_support::write_file(proc / "net" / "tcp", std::string(kHeader) + row("0100007F:0BB8", "01", "11"));
  EXPECT_TRUE(list_worktree_ports("/", proc).empty());
  EXPECT_TRUE(list_worktree_ports("/", test_support::make_temp_dir("empty")).empty());
  EXPECT_EQ(tarn_core::json::write(ports_to_json({})), "[]");
  EXPECT_EQ(tarn_core::json::write(ports_to_json({3000, 5173})), "[3000,5173]");
}

TEST(PortListing, FindsAWebServerStartedInTheWorktree) {
  const fs::path worktree = fs::canonical(test_support::make_temp_dir("wt"));
  test_http::PythonHttpServer service(worktree);
  // Stops the test here when there is no port, since the lines below dereference it.
  ASSERT_TRUE(service.port());
  const auto ports = list_worktree_ports(worktree);
  // Looks for the one port instead of comparing the list.
  EXPECT_NE(std::find(ports.begin(), ports.end(), *service.port()), ports.end());
  // The same server must not show up for an unrelated folder, which proves that the result depends
  // on the worktree and not just on the port being open.
  const auto other = list_worktree_ports(fs::canonical(test_support::make_temp_dir("other")));
  EXPECT_EQ(std::find(other.begin(), other.end(), *service.port()), other.end());
}

}  // namespace
}  // namespace tarn_server::tunnel
