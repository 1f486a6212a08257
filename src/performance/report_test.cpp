/*
 * Exercises building, writing and exporting reports against real files in temporary folders, with
 * a scripted save dialog in place of the desktop's. The cases cover what the file contains, its
 * permissions, when a capture is discarded or kept, and the refusal of overlapping exports. Data
 * is mostly fed in through the UI functions with generation 1, the number a bench's first start
 * gets. The chooser doubles as a synchronisation point: it can keep one export waiting in its
 * dialog while the test thread acts.
 */
#include "performance/report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "performance/performance_test_support.hpp"

namespace tarn::performance {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test::CaptureBench;
using K = UiObservationKind;

// Answers what the test sets; can hold the asking export until released.
class TestChooser final : public save_dialog::SaveFileChooser {
 public:
  // The default is an empty answer, which the export takes as a cancelled dialog.
  std::expected<save_dialog::SaveAnswer, std::string> answer = save_dialog::SaveAnswer();
  std::vector<save_dialog::SaveRequest> asked;
  // Set this before the exporting thread starts, because that write takes no lock; `release`
  // clears it under the mutex.
  bool hold = false;

  // Records the request and wakes `wait_asked` before it blocks. The wait gives up the mutex, so
  // another thread can look at `asked` and call `release`.
  std::expected<save_dialog::SaveAnswer, std::string> choose(const save_dialog::SaveRequest& request) override {
    std::unique_lock lock(mutex_);
    asked.push_back(request);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold; });
    return answer;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    changed_.notify_all();
  }
  // Returns false if the dialog has not been reached `count` times within ten seconds.
  bool wait_asked(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return asked.size() >= count; });
  }

 private:
  std::mutex mutex_;
  // Serves both directions, an arriving request and the release, hence notify_all on each side.
  std::condition_variable changed_;
};

// The mask drops the file type bits and keeps the permissions along with the setuid, setgid and
// sticky bits, so an unexpected special bit would also fail a comparison with 0600.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Counts everything in the folder, so a temporary file left behind by a save shows up.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PerformanceReport, ASavedReportOfARecordingKeepsTheCaptureRunning) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  const auto now = Clock::now();
  ui_delay_at(bench.capture, 1, 120, now, 1000);
  // Two with the same time keep their order; the earlier-dated one comes first.
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 40, 0}, {K::TeamPan, 0, 0}, {K::InputToFrame, 7, 30}}, now,
                     5000);
  {
    // The state is changed directly here, so the test takes the mutex that `build_report` takes.
    std::lock_guard lock(bench.capture.core()->mutex);
    // A sample at Unix time 4242 without a daemon answer; the process added next leaves `pss_kib`
    // unset.
    CaptureSample sample{4242, {}, std::nullopt};
    sample.linux_sample.processes.push_back({.pid = 7, .parent_pid = 1, .kind = "tarn", .rss_kib = 10});
    bench.state().samples.emplace_back(now, sample);
  }
  const fs::path folder = test_support::make_temp_dir("report");
  TestChooser chooser;
  chooser.answer = save_dialog::SaveAnswer(folder / "out.json");
  // Comparing the `expected` with true rejects both an error and a cancelled dialog.
  ASSERT_EQ(export_report(bench.capture, chooser, "main"), true);

  ASSERT_EQ(chooser.asked.size(), 1u);
  EXPECT_EQ(chooser.asked[0].filter_name, "JSON");
  EXPECT_EQ(chooser.asked[0].extension, "json");
  EXPECT_TRUE(chooser.asked[0].file_name.starts_with("tarn-performance-"));
  const std::string text = test_support::read_file(folder / "out.json");
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"schema_version\": 2,\n"), std::string::npos) << text;
  EXPECT_EQ(mode_of(folder / "out.json"), 0600);
  // One entry means that the temporary file became the target and nothing else remains.
  EXPECT_EQ(entries_in(folder), 1u);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  const auto& report = *parsed->as_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : report) keys.push_back(key);
  // Pins the names and their order, and shows that the memory-only `generation` and `active` stay
  // out of the file.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "tarn_version", "os", "arch", "exported_unix_ms",
                                            "samples", "ui_delays", "ui_observations"}));
  EXPECT_EQ(json::write(*report.find("ui_delays")), R"([{"unix_ms":1000,"delay_ms":120}])");
  // The last observation arrived at 5000 with an age of 30, so it is dated 4970 and moves to the
  // front; the two at 5000 stay as they arrived.
  EXPECT_EQ(json::write(*report.find("ui_observations")),
            R"([{"unix_ms":4970,"kind":"inputToFrame","duration_ms":7},)"
            R"({"unix_ms":5000,"kind":"frameGap","duration_ms":40},{"unix_ms":5000,"kind":"teamPan","duration_ms":0}])");
  // A cycle without a daemon answer has no daemon_sessions member at all.
  EXPECT_EQ(text.find("daemon_sessions"), std::string::npos);
  // Unlike the daemon member, an unset process figure is written, as null.
  EXPECT_NE(text.find("\"pss_kib\": null"), std::string::npos);

  // The report was taken while recording, so the capture is still active and keeps its data.
  EXPECT_EQ(status(bench.capture), (PerformanceStatus{true, 1, true}));
  // A second export succeeds, which shows that the first one gave the export lock back.
  EXPECT_EQ(export_report(bench.capture, chooser, "main"), true);
}

TEST(PerformanceReport, ASavedStoppedCaptureIsDiscardedAndAnOldFileReplacedPrivately) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  ui_delay_at(bench.capture, 1, 120, Clock::now(), 1000);
  ASSERT_TRUE(bench.stop());
  const fs::path folder = test_support::make_temp_dir("report");
  // The old file is made readable to others, so finding 0600 afterwards proves that the
  // replacement brought its own mode.
  test_support::write_file(folder / "old.json", "old");
  ::chmod((folder / "old.json").c_str(), 0644);
  TestChooser chooser;
  chooser.answer = save_dialog::SaveAnswer(folder / "old.json");
  ASSERT_EQ(export_report(bench.capture, chooser, "main"), true);
  EXPECT_NE(test_support::read_file(folder / "old.json"), "old");
  EXPECT_EQ(mode_of(folder / "old.json"), 0600);
  // Saving a stopped capture discards it: the generation stays 1 and the data is gone.
  EXPECT_EQ(status(bench.capture), (PerformanceStatus{false, 1, false}));
}

TEST(PerformanceReport, NothingIsWrittenWithoutDataOnCancelOrOnAFailedSave) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  TestChooser chooser;
  EXPECT_EQ(error_message(export_report(bench.capture, chooser, "main").error()),
            "Collect a performance sample before exporting");
  // Without data the export fails before the dialog is shown.
  EXPECT_TRUE(chooser.asked.empty());

  ui_delay_at(bench.capture, 1, 120, Clock::now(), 1000);
  ASSERT_TRUE(bench.stop());
  const fs::path folder = test_support::make_temp_dir("report");
  EXPECT_EQ(export_report(bench.capture, chooser, "main"), false);
  const std::string failed = "Could not save the performance report";
  // A missing folder, a path without a parent and a chooser error take different routes to the
  // same message.
  for (const auto& answer : std::vector<std::expected<save_dialog::SaveAnswer, std::string>>{
           save_dialog::SaveAnswer(folder / "gone" / "out.json"), save_dialog::SaveAnswer("out.json"),
           std::unexpected(std::string("The selected destination is not a local file."))}) {
    chooser.answer = answer;
    EXPECT_EQ(error_message(export_report(bench.capture, chooser, "main").error()), failed);
  }
  EXPECT_EQ(entries_in(folder), 0u);
  // The data outlives the cancel and all three failures, so the person can export again.
  EXPECT_EQ(status(bench.capture), (PerformanceStatus{false, 1, true}));
}

TEST(PerformanceReport, ASecondExportWhileTheDialogIsOpenFailsAtOnce) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  ui_delay_at(bench.capture, 1, 120, Clock::now(), 1000);
  TestChooser chooser;
  chooser.hold = true;
  // std::launch::async forces a thread of its own; a deferred call would not start until `get`,
  // and the wait below would time out.
  auto first = std::async(std::launch::async, [&] { return export_report(bench.capture, chooser, "main"); });
  // Once the dialog is reached the first export surely holds the lock, so the second attempt
  // cannot win the race.
  ASSERT_TRUE(chooser.wait_asked(1));
  EXPECT_EQ(error_message(export_report(bench.capture, chooser, "main").error()),
            "A performance report is already being exported");
  // Meanwhile the capture lock is free.
  EXPECT_TRUE(status(bench.capture).active);
  chooser.release();
  EXPECT_EQ(first.get(), false);
  // The refused export never got as far as the chooser.
  EXPECT_EQ(chooser.asked.size(), 1u);
}

TEST(PerformanceReport, AStoppedCaptureExportsDataOlderThanTheWindow) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  // An age of 400 s lies beyond the five minutes a recording keeps, but a stopped capture is not
  // trimmed when its report is built.
  ui_delay_at(bench.capture, 1, 120, Clock::now() - 400s, 1000);
  ASSERT_TRUE(bench.stop());
  EXPECT_EQ(build_report(bench.capture).value().ui_delays.size(), 1u);
}

TEST(PerformanceReport, TheSuggestedNameCarriesTheUtcStamp) {
  using namespace std::chrono;
  // Single-digit month, day, hour, minute and second check the zero padding.
  const auto at = sys_days{2025y / March / 2} + 9h + 5min + 7s;
  EXPECT_EQ(suggested_file_name(at), "tarn-performance-20250302T090507Z.json");
}

}  // namespace
}  // namespace tarn::performance
