/*
 * Checks the log from the format of one line up to the installed process logger. The AppLog tests
 * call the formatter or a FileLogger of their own and leave the process logger alone. The
 * OpenAppLog tests go through open_app_log with a temporary home; an installed logger stays for
 * the rest of the process, so rotation, file mode, level filter and a second open share one test.
 */
#include "base/app_log.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn {
namespace {
namespace fs = std::filesystem;
using tarn_core::log::Level;

// sys_days counts whole days from 1970 in UTC, so the result does not depend on the machine's time
// zone.
std::chrono::system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

TEST(AppLog, LineFormatIsExact) {
  const auto when = at(2025, 3, 7, 9, 5, 31, 42);
  EXPECT_EQ(format_log_line({Level::Warn, "a::b", "x"}, when), "2025-03-07T09:05:31.042Z WARN  a::b: x\n");
  // A newline inside a message is written as it stands, so one record can span two lines of the
  // file.
  EXPECT_EQ(format_log_line({Level::Error, "t", "two\nlines"}, when), "2025-03-07T09:05:31.042Z ERROR t: two\nlines\n");
  EXPECT_EQ(format_log_line({Level::Info, "t", "m"}, at(1999, 12, 31, 23, 59, 59, 999)),
            "1999-12-31T23:59:59.999Z INFO  t: m\n");
}

TEST(AppLog, FileLoggerRefusesDebugAndTrace) {
  // The logger closes its descriptor when destroyed, so it gets a duplicate and stderr stays open.
  FileLogger logger(::dup(2));
  EXPECT_TRUE(logger.enabled(Level::Info, "t"));
  EXPECT_FALSE(logger.enabled(Level::Debug, "t"));
  EXPECT_FALSE(logger.enabled(Level::Trace, "t"));
}

TEST(AppLog, ManyThreadsGiveWholeLines) {
  const fs::path file = test_support::make_temp_dir("log") / "t.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  {
    FileLogger logger(fd);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&logger, t] {
        // Each thread repeats one letter of its own, so bytes of two threads mixed in a line show
        // up as a second letter.
        const std::string message(2000, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) logger.log({Level::Info, "tarn::test", message});
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::istringstream lines(test_support::read_file(file));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    const std::string message = line.substr(line.find(": ") + 2);
    ASSERT_EQ(message.size(), 2000u);
    ASSERT_EQ(message.find_first_not_of(message[0]), std::string::npos);
  }
  // 8 threads times 200 records; a lost or broken line would change the count.
  EXPECT_EQ(count, 1600);
}

class OpenAppLog : public ::testing::Test {
 protected:
  fs::path home = test_support::make_temp_dir("home");
  fs::path logs = home / "logs";
};

// The process logger can be installed only once, so one test covers opening.
TEST_F(OpenAppLog, RotatesOnlyPastTheBoundAndKeepsOneOlderGeneration) {
  fs::create_directories(logs);
  // One byte past the bound, because only a strictly larger file is moved. The second home below
  // holds exactly the bound and must stay as it is.
  test_support::write_file(logs / "tarn.log", std::string(kLogRotationBytes + 1, 'n'));
  test_support::write_file(logs / "tarn.1.log", "older");
  ASSERT_TRUE(open_app_log(home).has_value());
  // This size also shows that the file holding "older" was replaced.
  EXPECT_EQ(fs::file_size(logs / "tarn.1.log"), kLogRotationBytes + 1);
  struct stat info {};
  ASSERT_EQ(::stat((logs / "tarn.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  tarn_core::log::info("tarn::test", "hello {}", 1);
  tarn_core::log::debug("tarn::test", "never");
  const std::string text = test_support::read_file(logs / "tarn.log");
  EXPECT_NE(text.find(" INFO  tarn::test: hello 1\n"), std::string::npos);
  EXPECT_EQ(text.find("never"), std::string::npos);

  // A second open succeeds and leaves the first logger in place.
  const fs::path other = test_support::make_temp_dir("home2");
  fs::create_directories(other / "logs");
  test_support::write_file(other / "logs" / "tarn.log", std::string(kLogRotationBytes, 'e'));
  ASSERT_TRUE(open_app_log(other).has_value());
  EXPECT_FALSE(fs::exists(other / "logs" / "tarn.1.log"));
  EXPECT_EQ(fs::file_size(other / "logs" / "tarn.log"), kLogRotationBytes);
  tarn_core::log::info("tarn::test", "second");
  EXPECT_NE(test_support::read_file(logs / "tarn.log").find("second"), std::string::npos);
}

TEST_F(OpenAppLog, UnwritableHomeFails) {
  // A regular file in the folder's place makes create_directories fail even for root, whom missing
  // write permission would not stop. The call returns before it reaches the logger, so this test
  // does not depend on the order of the tests.
  test_support::write_file(home / "logs", "a file, not a folder");
  EXPECT_FALSE(open_app_log(home).has_value());
}

}  // namespace
}  // namespace tarn
