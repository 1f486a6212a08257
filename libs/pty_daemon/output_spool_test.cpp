#include "pty_daemon/output_spool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_env.hpp"

namespace pty_daemon {
namespace {

namespace fs = std::filesystem;

// Chunk `seq`: its number, then filler to `size` bytes.
std::string chunk(uint32_t seq, size_t size = 100) {
  std::string text = std::to_string(seq) + ":";
  text.resize(size, static_cast<char>('a' + seq % 26));
  return text;
}

// Everything the spool gives after `seq`, read in pieces of `piece` bytes; empty on a gap or failure.
std::string replay(const OutputSpool& spool, uint32_t seq, uint32_t newest, size_t piece = 250) {
  std::string all;
  while (seq < newest) {
    auto read = spool.read_after(seq, piece);
    if (!read || read->empty()) return "";
    for (const auto& [number, text] : *read) {
      if (number != seq + 1) return "";
      all += text;
      seq = number;
    }
  }
  return all;
}

std::string expected_after(uint32_t seq, uint32_t newest) {
  std::string all;
  for (uint32_t i = seq + 1; i <= newest; ++i) all += chunk(i);
  return all;
}

// Bytes of the files in `folder` as the disk holds them.
uint64_t disk_bytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) total += fs::file_size(entry.path());
  return total;
}

TEST(OutputSpool, KeepsMemoryThenAPrivateFileAndReplaysFromAnyPositionOnce) {
  const fs::path folder = test_support::make_temp_dir("spool") / "spool";
  OutputSpool spool(folder, 10'000, 1'000);
  for (uint32_t seq = 1; seq <= 60; ++seq) spool.append(seq, chunk(seq));
  EXPECT_EQ(spool.held_bytes(), 6'000u);
  EXPECT_EQ(spool.file_bytes(), 5'000u);  // what memory could not hold
  EXPECT_EQ(spool.dropped_bytes(), 0u);
  // The file is unlinked at once, in a folder nobody else enters.
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(folder));
  for (uint32_t from : {0u, 1u, 17u, 49u, 50u, 59u, 60u}) {
    EXPECT_EQ(replay(spool, from, 60), expected_after(from, 60)) << from;
    EXPECT_TRUE(spool.holds_after(from)) << from;
  }
  EXPECT_FALSE(spool.holds_after(61));
  // What was acknowledged is forgotten; what follows stays whole.
  spool.acknowledge(30);
  EXPECT_EQ(spool.held_bytes(), 3'000u);
  EXPECT_FALSE(spool.holds_after(29));
  EXPECT_EQ(replay(spool, 30, 60), expected_after(30, 60));
  spool.acknowledge(60);
  EXPECT_EQ(spool.held_bytes(), 0u);
  EXPECT_EQ(spool.file_bytes(), 0u);
  EXPECT_TRUE(spool.holds_after(60));
  EXPECT_EQ(spool.dropped_bytes(), 0u);
}

TEST(OutputSpool, PastTheBoundTheOldestGoesCountedAndTheFileStaysWithinIt) {
  const fs::path folder = test_support::make_temp_dir("spool") / "spool";
  OutputSpool spool(folder, 5'000, 1'000);
  for (uint32_t seq = 1; seq <= 500; ++seq) spool.append(seq, chunk(seq));
  EXPECT_EQ(spool.held_bytes(), 5'000u);
  EXPECT_EQ(spool.dropped_bytes(), 450u * 100);
  EXPECT_FALSE(spool.holds_after(449));
  EXPECT_TRUE(spool.holds_after(450));
  EXPECT_EQ(replay(spool, 450, 500), expected_after(450, 500));
  // The file's ring wrapped many times; its size never passed the bound.
  int fd = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().find("output-") != std::string::npos) {
      fd = std::stoi(entry.path().filename().string());
    }
  }
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_LE(static_cast<uint64_t>(info.st_size), 5'000u);
  EXPECT_EQ(disk_bytes(folder), 0u);
}

// A reader whose position is older than the oldest chunk held learns where
// the held output starts, exactly the bytes it missed past its position, and
// gets every held chunk once, in order.
TEST(OutputSpool, AReaderOlderThanTheOldestChunkHeldLearnsWhatItMissedAndGetsAllTheRest) {
  struct Case {
    const char* name;
    uint64_t limit;
    size_t memory;
    size_t size;  // of each chunk
    uint32_t chunks;
    uint32_t acknowledged;  // 0: none
    uint32_t reader;        // the reader's position
  };
  const Case cases[] = {
      {"from the start, all in memory", 2'000, 5'000, 100, 50, 0, 0},
      {"from a chunk it took, with a file", 5'000, 1'000, 100, 500, 0, 7},
      {"past what it acknowledged", 5'000, 1'000, 100, 500, 30, 42},
      {"uneven chunks past a file that wrapped", 5'000, 1'000, 333, 200, 5, 5},
      {"a chunk larger than the bound", 1'000, 1'000, 1'500, 3, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputSpool spool(test_support::make_temp_dir("spool") / "spool", c.limit, c.memory);
    for (uint32_t seq = 1; seq <= c.chunks; ++seq) spool.append(seq, chunk(seq, c.size));
    if (c.acknowledged != 0) spool.acknowledge(c.acknowledged);
    ASSERT_FALSE(spool.holds_after(c.reader));
    const OutputSpool::Start start = spool.start();
    EXPECT_GT(start.after, c.reader);
    EXPECT_EQ(start.offset - uint64_t{c.reader} * c.size, uint64_t{start.after - c.reader} * c.size);
    EXPECT_EQ(spool.held_bytes(), uint64_t{c.chunks - start.after} * c.size);
    std::string held;
    for (uint32_t i = start.after + 1; i <= c.chunks; ++i) held += chunk(i, c.size);
    EXPECT_EQ(replay(spool, start.after, c.chunks), held);
    EXPECT_EQ(spool.acknowledged(), c.acknowledged);
  }
}

// In a process of its own (the file size limit is the process's): the file
// refuses writes past 2000 bytes, as a full disk would.
bool spool_with_a_full_file_keeps_order() {
  const fs::path folder = test_support::make_temp_dir("spool") / "spool";
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{2'000, 2'000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  OutputSpool spool(folder, 100'000, 1'000);
  for (uint32_t seq = 1; seq <= 40; ++seq) spool.append(seq, chunk(seq));
  const uint32_t first = 40 - static_cast<uint32_t>(spool.held_bytes() / 100) + 1;
  return spool.held_bytes() + spool.dropped_bytes() == 4'000 && spool.dropped_bytes() > 0 &&
         spool.held_bytes() >= 1'000 && !spool.holds_after(first - 2) &&
         replay(spool, first - 1, 40) == expected_after(first - 1, 40);
}

TEST(OutputSpool, AFileThatTakesNoMoreKeepsTheNewestInMemoryInOrderAndCountsTheRest) {
  EXPECT_EXIT(std::exit(spool_with_a_full_file_keeps_order() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pty_daemon
