// Check logs: the job behind a details URL, gh's tab-separated output made
// into plain text with step headers, and the tail that is kept.

#include "core/pull_request/pull_request_logs.hpp"

#include <gtest/gtest.h>

#include "core/pull_request/fake_gh_for_tests.hpp"

namespace tarn_core::pull_request {
namespace {

// Each row settles one rule of the URL match. A query after the id is ignored, and with two
// "/job/" parts the first one gives the id, 7. Plain http, a path without "actions" and an id that
// does not start with a digit all give none. The last row has twenty nines, more than the largest
// 64-bit value 18446744073709551615, so it gives none instead of a wrapped number.
TEST(CheckLogs, JobIdFromDetailsUrl) {
  const std::pair<std::string, std::optional<std::uint64_t>> rows[] = {
      {"https://github.com/acme/rocket/actions/runs/9001/job/51234", 51234},
      {"https://github.com/acme/rocket/actions/runs/9001/job/51234?pr=42", 51234},
      {"https://github.com/a/b/actions/runs/1/job/7/job/8", 7},
      {"http://github.com/acme/rocket/actions/runs/9001/job/51234", std::nullopt},
      {"https://github.com/acme/rocket/runs/9001/job/51234", std::nullopt},
      {"https://github.com/acme/rocket/actions/runs/9001", std::nullopt},
      {"https://github.com/acme/rocket/actions/runs/9001/job/x1", std::nullopt},
      {"https://github.com/a/b/actions/runs/1/job/99999999999999999999", std::nullopt},
  };
  for (const auto& [url, id] : rows) EXPECT_EQ(job_id_from_details_url(url), id) << url;
}

TEST(CheckLogs, CleaningStepsTimestampsGroupsAndEscapes) {
  // The sections run A, B, A, so the second A must get a header of its own. "nospace" has no space
  // to end a timestamp and stays whole, the endgroup line vanishes, and only the first group
  // marker of a line becomes the arrow. The line without tabs keeps its text and starts no
  // section.
  const std::string out =
      "job\tA\t2024-01-01T00:00:00Z first\r\n"
      "job\tA\t2024-01-01T00:00:01Z ##[group]Setup tools\n"
      "job\tA\tnospace\n"
      "job\tB\t2024-01-01T00:00:02Z ##[endgroup]\n"
      "job\tB\t2024-01-01T00:00:03Z \x1b[1;31mred\x1b[0m and ##[group]x ##[group]y\n"
      "plain \x1b[32mline\x1b[0m ends in escape \x1b\n"
      "job\tA\t2024-01-01T00:00:04Z back";
  EXPECT_EQ(clean_log(out),
            "## A\nfirst\n\u203A Setup tools\nnospace\n\n## B\nred and \u203A x ##[group]y\n"
            "plain line ends in escape \x1b\n\n## A\nback\n");
  // A sequence cut off before its letter is dropped to the end of the line, while an ESC not
  // followed by "[" stays as it is.
  EXPECT_EQ(strip_ansi("a\x1b[38;5;12"), "a");
  EXPECT_EQ(strip_ansi("a\x1b(b"), "a\x1b(b");
}

TEST(CheckLogs, TailKeepsTheLast400LinesAndBytes) {
  std::string lines;
  for (int i = 1; i <= 401; ++i) lines += "line " + std::to_string(i) + "\n";
  CheckLog cut = log_tail(lines);
  EXPECT_TRUE(cut.truncated);
  EXPECT_TRUE(cut.text.starts_with("line 2\n"));
  EXPECT_TRUE(cut.text.ends_with("\nline 401"));
  // Dropping the first line leaves exactly 400. The closing newline must not count as a 401st
  // line, or this would be reported as truncated.
  CheckLog whole = log_tail(lines.substr(lines.find('\n') + 1));
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.text, cut.text);

  // 400 lines of 1,000 bytes, each of two-byte characters: the cut never splits one.
  std::string row;
  // 500 characters of two UTF-8 bytes make 1,000 bytes, so with newlines the input is about
  // 400,400 bytes: within the line limit but over the byte limit.
  for (int k = 0; k < 500; ++k) row += "\u00e9";
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += row + "\n";
  CheckLog bytes = log_tail(wide);
  EXPECT_TRUE(bytes.truncated);
  EXPECT_LE(bytes.text.size(), 200'000u);
  // One byte short is accepted, because a cut that lands inside a two-byte character has to move
  // on to the next one.
  ASSERT_GE(bytes.text.size(), 199'999u);
  // UTF-8 continuation bytes have 10 as their top two bits, so this proves that the text starts on
  // a whole character.
  EXPECT_NE(static_cast<unsigned char>(bytes.text[0]) & 0xC0, 0x80);
}

TEST(CheckLogs, FetchesTheFailedStepsThroughGh) {
  // The two rules differ only in the last argument, so each call below gets its answer only if
  // `failed_only` chose the right flag.
  fake_gh::FakeGh gh(R"([{"args":["run","view","--job","51234","--log-failed"],"stdoutFile":"run_log_failed.txt"},
                         {"args":["run","view","--job","51234","--log"],"stdout":"job\tA\tts all\n"}])");
  const auto folder = test_support::make_temp_dir("wt");
  auto log = check_log(folder, "https://github.com/acme/rocket/actions/runs/9001/job/51234", true);
  ASSERT_TRUE(log.has_value()) << log.error().message();
  EXPECT_TRUE(log->truncated);
  EXPECT_TRUE(log->text.ends_with("FAIL test_passkey_expired\n##[error]Process completed with exit code 1."));
  EXPECT_EQ(log->text.find('\x1b'), std::string::npos);
  EXPECT_EQ(log->text.find('\r'), std::string::npos);
  EXPECT_NE(log->text.find("## Run tests\nok test_000"), std::string::npos);

  auto all = check_log(folder, "https://github.com/acme/rocket/actions/runs/9001/job/51234", false);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (CheckLog{"## A\nall", false}));

  auto none = check_log(folder, "https://circleci.com/gh/acme/rocket/77", true);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "gh failed: this check has no GitHub Actions log");
  // Still two calls: the URL without a job was refused before gh was started.
  EXPECT_EQ(gh.calls().size(), 2u);
}

}  // namespace
}  // namespace tarn_core::pull_request
