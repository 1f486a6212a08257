/*
 * Runs the update service and its install command against a fake update server, with releases
 * signed by a test key and a small file standing for the AppImage. The fixture owns the server,
 * the keys, the folders and the updater settings; a test publishes a release, chooses how the
 * download behaves, and then looks at the answers, the published events and the files on disk.
 * Gates at the fake hold a request open, which lets tests overlap a check and an install at a
 * known point.
 */
#include "updates/update_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/events.hpp"
#include "core/json.hpp"
#include "support/machine_needs.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "support/update_fake.hpp"
#include "support/wait_for.hpp"
#include "updates/update_commands.hpp"
#include "updates/update_events.hpp"
#include "updates/updater.hpp"

namespace tarn::updates {
namespace {

namespace json = tarn_core::json;
namespace fs = std::filesystem;
using test_support::UpdateFake;

// The content depends only on the size, so it can be made again and compared. Without the i / 251
// term it would repeat every 256 bytes, and a block written at the wrong place could go unnoticed.
std::string release_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return bytes;
}

/// The phases of the published statuses, as their JSON.
std::vector<json::Value> published_phases(const test_support::RecordingEventSink& sink) {
  std::vector<json::Value> phases;
  for (const auto& event : sink.events()) {
    // Other events may reach the same sink; only status changes count here.
    if (event.name != kUpdateStatusChangedEvent) continue;
    auto parsed = json::parse(event.payload_json);
    if (parsed) phases.push_back(*parsed->as_object()->find("status")->as_object()->find("phase"));
  }
  return phases;
}

std::string kind_of(const json::Value& phase) { return *phase.as_object()->find("kind")->as_string(); }

// Goes through the JSON form, so tests compare the names the screen receives.
std::string kind_of(const UpdatePhase& phase) { return kind_of(*json::parse(json::to_json(phase))); }

/// What a call answered: its phase's kind, or its error's sentence.
std::string outcome(const std::expected<UpdateStatus, UpdateError>& answer) {
  return answer ? kind_of(answer->phase) : update_error_text(answer.error());
}

// Members are initialized in the order of their declaration, and appimage_ is built from folder_,
// so folder_ must stay above it.
class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARN_NEED_PROGRAMS("minisign", "openssl");
    ASSERT_FALSE(fake_.origin().empty());
    ASSERT_TRUE(keys_.ok());
    events::install_event_set(app_.state, events::build_event_set(events::kEventNames));
    // The old content is a short known text, so a test can tell an untouched AppImage from a
    // replaced one.
    test_support::write_file(appimage_, "old AppImage");
    fs::permissions(appimage_, fs::perms(0755));
    fs::create_directories(releases_);
    // The release folder is set once here; later calls to the fake name only "check" or "download"
    // and rely on this entry staying.
    ASSERT_TRUE(fake_.set(json::write(json::Value(json::Object{{"release_dir", json::Value(releases_.string())}}))));
    settings_.endpoints = {fake_.endpoint()};
    settings_.pubkey = keys_.pubkey();
    settings_.current_version = "0.9.18";
    // Short, so that the tests of stalled downloads end soon. Tests that hold a download open
    // raise it.
    settings_.limits.stall = std::chrono::seconds(1);
  }

  std::shared_ptr<UpdateService> service(std::optional<fs::path> appimage) {
    // The source reads settings_ at each call, so a test can still change the settings after the
    // service is made.
    return std::make_shared<UpdateService>(app_.handle, std::move(appimage), [this] { return settings_; });
  }

  /// Publishes `bytes` as release NAME signed with the test key (or the
  /// signature of `signed_bytes` instead) and makes the check find it, held
  /// at the fake's `gate` when one is named.
  void publish(const std::string& name, const std::string& bytes, const std::string& signed_bytes,
               const std::string& gate = "") {
    // The file is written twice: first with the bytes to sign, then with the bytes to serve. When
    // the two differ, the signature is genuine but belongs to other content.
    test_support::write_file(releases_ / name, signed_bytes);
    auto signature = keys_.sign(releases_ / name);
    ASSERT_TRUE(signature);
    test_support::write_file(releases_ / name, bytes);
    const std::string url = fake_.origin() + "/releases/" + name;
    json::Object entry{{"url", json::Value(url)}, {"signature", json::Value(*signature)}};
    // The leading "v" is on purpose: the tests expect the version as "1.0.0" in the phases. The
    // time has an offset of -03:00, so its UTC form is three hours later.
    json::Object manifest{{"version", json::Value("v1.0.0")},
                          {"notes", json::Value("Faster.")},
                          {"pub_date", json::Value("2026-01-02T03:04:05-03:00")},
                          {"platforms", json::Value(json::Object{{"linux-x86_64", json::Value(entry)}})}};
    json::Object check{{"manifest", json::Value(manifest)}};
    if (!gate.empty()) check.set("gate", json::Value(gate));
    ASSERT_TRUE(fake_.set(json::write(json::Value(json::Object{{"check", json::Value(check)}}))));
  }

  void set_download(const std::string& json_text) { ASSERT_TRUE(fake_.set(R"({"download":)" + json_text + "}")); }

  // Lists what lies beside the AppImage, so a download file left behind shows up as an extra name.
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename());
    return out;
  }

  UpdateFake fake_;
  test_support::MinisignKeys keys_;
  test_support::TestApp app_;
  fs::path folder_ = test_support::make_temp_dir("appimage");
  fs::path appimage_ = folder_ / "Tarn.AppImage";
  fs::path releases_ = test_support::make_temp_dir("releases");
  UpdaterSettings settings_;
};

// One service runs all the cases in turn, which works because neither UpToDate nor Failed keeps
// the next check from starting. The same version and an older one count as up to date, and the
// older one does so even with no platforms listed. A newer version fails when it has no entry for
// this platform, no signature or an unreadable date.
TEST_F(UpdateServiceTest, ChecksEndInTheirPhaseWithTheTimeSet) {
  auto updates = service(appimage_);
  const struct {
    std::string check;
    std::string kind;
  } cases[] = {
      {R"({"status":204})", "upToDate"},
      {R"({"status":500})", "failed"},
      {R"({"body":"{not json"})", "failed"},
      {R"({"manifest":{"version":"0.9.18","url":"x","signature":"y"}})", "upToDate"},
      {R"({"manifest":{"version":"0.9.17","platforms":{}}})", "upToDate"},
      {R"({"manifest":{"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}}})", "failed"},
      {R"({"manifest":{"version":"1.0.0","url":"u"}})", "failed"},
      {R"({"manifest":{"version":"1.0.0","url":"u","signature":"s","pub_date":"yesterday"}})", "failed"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_.set(R"({"check":)" + c.check + "}"));
    const UpdateStatus status = updates->check();
    // as_string() gives a pointer, so [0] is the whole string and not its first character.
    EXPECT_EQ(json::parse(json::to_json(status.phase))->as_object()->find("kind")->as_string()[0], c.kind) << c.check;
    EXPECT_TRUE(status.checked_at) << c.check;
  }
  // The request names this build and asks for JSON.
  const auto requests = fake_.requests();
  // The requests pile up over all the cases; the first is enough, as the settings stay the same.
  ASSERT_FALSE(requests.empty());
  const auto& first = *requests.front().as_object();
  EXPECT_EQ(*first.find("path")->as_string(), "/api/update/linux/x86_64/0.9.18");
  EXPECT_EQ(*first.find("query")->as_string(), "channel=stable");
  EXPECT_EQ(*first.find("headers")->as_object()->find("accept")->as_string(), "application/json");
  // A check that found nothing leaves nothing to install.
  auto installed = install_update(ipc::State<UpdateService>(updates));
  ASSERT_FALSE(installed);
  EXPECT_EQ(update_error_text(installed.error()), "there is no update to install");
}

// check() stops before begin_check, so there is no request, no event and no time of a check.
TEST_F(UpdateServiceTest, WithoutAnAppImageNothingIsAskedOrPublished) {
  auto updates = service(std::nullopt);
  const UpdateStatus status = updates->check();
  // The version in the status comes from the package details and not from settings_, so this text
  // has to match the version of the package.
  EXPECT_EQ(status, (UpdateStatus{"0.9.18", std::nullopt, phase::Unsupported{}}));
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(published_phases(app_.events).empty());
  auto installed = install_update(ipc::State<UpdateService>(updates));
  ASSERT_FALSE(installed);
  EXPECT_EQ(to_ipc_error(installed.error()).message, "this copy of Tarn cannot update itself");
}

// The 307200 bytes are sent in 400 chunks of 768, more chunks than there are whole percents, so
// the filter in install_update has repeats to drop.
TEST_F(UpdateServiceTest, FoundReleaseDownloadsWithProgressVerifiesAndReplacesTheAppImage) {
  const std::string bytes = release_bytes(300 * 1024);
  publish("Tarn-1.0.0.AppImage", bytes, bytes);
  set_download(R"({"mode":"slow","chunks":400,"pause":0})");
  auto updates = service(appimage_);
  const UpdateStatus found = updates->check();
  // 03:04:05 at -03:00 is 06:04:05 in UTC.
  EXPECT_EQ(found.phase, (UpdatePhase{phase::Available{"1.0.0", "Faster.", "2026-01-02T06:04:05+00:00"}}));

  auto installed = install_update(ipc::State<UpdateService>(updates));
  ASSERT_TRUE(installed) << update_error_text(installed.error());
  EXPECT_EQ(installed->phase, (UpdatePhase{phase::ReadyToRestart{"1.0.0"}}));
  EXPECT_EQ(test_support::read_file(appimage_), bytes);
  // The downloaded file takes the place of an executable one and must be executable too, or the
  // restart could not run it.
  EXPECT_TRUE((fs::status(appimage_).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"Tarn.AppImage"});  // no download file left

  // Progress: null once, then each whole percent at most once, rising to 100.
  std::vector<json::Value> downloading;
  for (const auto& phase : published_phases(app_.events)) {
    if (kind_of(phase) == "downloading") downloading.push_back(phase);
  }
  ASSERT_GE(downloading.size(), 3u);
  // At most one event without a percent and one for each of 0 to 100, which makes 102.
  EXPECT_LE(downloading.size(), 102u);
  EXPECT_TRUE(downloading.front().as_object()->find("percent")->is_null());
  // Starts below zero so that a first value of 0 still counts as rising.
  std::int64_t last = -1;
  for (std::size_t i = 1; i < downloading.size(); ++i) {
    const auto percent = *downloading[i].as_object()->find("percent")->as_i64();
    EXPECT_GT(percent, last);
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(kind_of(published_phases(app_.events).back()), "readyToRestart");
  // An installed update refuses further checks.
  EXPECT_EQ(updates->check().phase, (UpdatePhase{phase::ReadyToRestart{"1.0.0"}}));
}

// The fake leaves out the length, so no percent can be worked out and the single "downloading"
// event is the one from taking the release.
TEST_F(UpdateServiceTest, DownloadOfUnknownSizePublishesNoPercent) {
  const std::string bytes = release_bytes(128 * 1024);
  publish("Tarn-1.0.0.AppImage", bytes, bytes);
  set_download(R"({"mode":"slow","chunks":50,"pause":0,"length":false})");
  auto updates = service(appimage_);
  ASSERT_TRUE(std::holds_alternative<phase::Available>(updates->check().phase));
  auto installed = install_update(ipc::State<UpdateService>(updates));
  ASSERT_TRUE(installed) << update_error_text(installed.error());
  EXPECT_EQ(test_support::read_file(appimage_), bytes);
  std::vector<std::string> kinds;
  for (const auto& phase : published_phases(app_.events)) kinds.push_back(kind_of(phase));
  EXPECT_EQ(kinds, (std::vector<std::string>{"checking", "available", "downloading", "readyToRestart"}));
}

// The release is signed over other bytes, so the download itself succeeds and the failure comes
// from verifying it.
TEST_F(UpdateServiceTest, BadSignatureFailsAndLeavesTheAppImageUntouched) {
  const std::string bytes = release_bytes(64 * 1024);
  publish("Tarn-1.0.0.AppImage", bytes, "some other file");
  auto updates = service(appimage_);
  ASSERT_TRUE(std::holds_alternative<phase::Available>(updates->check().phase));
  auto installed = install_update(ipc::State<UpdateService>(updates));
  ASSERT_FALSE(installed);
  // The sentence is put together from three layers: the service's opening words, the updater's
  // reason and the verifier's own message.
  EXPECT_EQ(to_ipc_error(installed.error()).message,
            "the update could not be installed: the download's signature does not verify: "
            "The signature verification failed");
  EXPECT_EQ(updates->status().phase, UpdatePhase{phase::Failed{}});
  EXPECT_EQ(test_support::read_file(appimage_), "old AppImage");
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"Tarn.AppImage"});
  // The found update is gone with the failed install.
  EXPECT_EQ(update_error_text(install_update(ipc::State<UpdateService>(updates)).error()),
            "there is no update to install");
}

// Both cases share one service: the first ends in Failed, from which a new check may start. The
// release is published again each time because the failed install has used up the one found
// before.
TEST_F(UpdateServiceTest, RefusedAndStalledDownloadsFailWithTheirText) {
  const std::string bytes = release_bytes(64 * 1024);
  auto updates = service(appimage_);
  const struct {
    std::string download;
    std::string error;
  } cases[] = {
      {R"({"mode":"status","status":404})",
       "the update could not be installed: `Download request failed with status: 404 Not Found`"},
      {R"({"mode":"stall"})", "the update could not be installed: the download stalled: no data came for 1 seconds"},
  };
  for (const auto& c : cases) {
    publish("Tarn-1.0.0.AppImage", bytes, bytes);
    set_download(c.download);
    ASSERT_TRUE(std::holds_alternative<phase::Available>(updates->check().phase));
    // The time is taken around the install alone, so the check before it does not count.
    const auto started = std::chrono::steady_clock::now();
    auto installed = install_update(ipc::State<UpdateService>(updates));
    ASSERT_FALSE(installed);
    EXPECT_EQ(to_ipc_error(installed.error()).message, c.error);
    // Within its stall limit and the one check window after it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.download;
    EXPECT_EQ(updates->status().phase, UpdatePhase{phase::Failed{}});
    EXPECT_EQ(test_support::read_file(appimage_), "old AppImage");
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"Tarn.AppImage"});
  }
}

// A release of exactly the bound installs; one byte more fails before a byte
// past the bound is written, and an announced size over it before any is.
TEST_F(UpdateServiceTest, ADownloadPastItsBoundStopsThereAndLeavesNothing) {
  constexpr std::uint64_t kBound = 256 * 1024;
  const std::string over = "the download is larger than 262144 bytes, more than any release needs";
  // Without a length the updater cannot know the size in advance and has to count as it reads.
  const std::string streamed = R"("mode":"slow","chunks":100,"pause":0,"length":false)";
  const struct {
    const char* what;
    std::optional<std::uint64_t> bound;  // none: the default
    std::size_t size;                    // the signed release
    std::string download;
    std::string error;     // none: it installs
    bool nothing_written;  // refused on the head alone
  } cases[] = {
      {"at the bound, announced", kBound, kBound, R"({"mode":"whole"})", "", false},
      {"at the bound, found while it streams", kBound, kBound, "{" + streamed + "}", "", false},
      {"a byte past, announced", kBound, kBound + 1, R"({"mode":"whole"})", over, true},
      {"a byte past, found while it streams", kBound, kBound + 1, "{" + streamed + "}", over, false},
      {"the release then far more, announced", kBound, 200 * 1024, R"({"mode":"whole","extra":307200})", over, true},
      {"the release then far more, found while it streams", kBound, 200 * 1024,
       "{" + streamed + R"(,"extra":307200})", over, false},
      // The default read through announced sizes: at it the download goes on
      // (and stalls here), one byte more is refused at once.
      {"the default bound, announced", std::nullopt, 64 * 1024, R"({"mode":"stall","length":536870912})",
       "the download stalled: no data came for 1 seconds", false},
      {"a byte past the default bound, announced", std::nullopt, 64 * 1024, R"({"mode":"stall","length":536870913})",
       "the download is larger than 536870912 bytes, more than any release needs", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.limits.download_bytes = c.bound.value_or(UpdaterLimits{}.download_bytes);
    // Written anew in each case, since an earlier case may have installed its release over it.
    test_support::write_file(appimage_, "old AppImage");
    const std::string bytes = release_bytes(c.size);
    publish("Tarn-1.0.0.AppImage", bytes, bytes);
    set_download(c.download);
    auto found = check_for_release(settings_);
    ASSERT_TRUE(found && *found);
    // The highest count the updater reported; it stays 0 when the download is refused before any
    // data is taken.
    std::uint64_t most = 0;
    auto installed = download_and_install(settings_, **found, appimage_,
                                          [&](std::uint64_t received, std::optional<std::uint64_t>) {
                                            most = std::max(most, received);
                                          });
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(test_support::read_file(appimage_), bytes);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), c.error);
      // The byte that crosses the bound must not be counted as received, so the count may reach
      // the bound but not pass it.
      EXPECT_LE(most, settings_.limits.download_bytes) << "nothing past the bound is written";
      if (c.nothing_written) {
        EXPECT_EQ(most, 0u) << "the announced size alone is refused";
      }
      EXPECT_EQ(test_support::read_file(appimage_), "old AppImage");
    }
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{"Tarn.AppImage"});
  }
}

// The two kinds of work the next test sets against each other.
enum class Step { Check, Install };

// Each case holds one step at the fake, runs the other to its end on the test's own thread, and
// then lets the held one finish. The table gives the answer of the overlapping step, whether it
// published anything, and how both end together.
TEST_F(UpdateServiceTest, WorkThatOverlapsARunningCheckOrDownload) {
  settings_.limits.stall = std::chrono::seconds(30);  // a held download is no stall
  const std::string bytes = release_bytes(64 * 1024);
  const struct {
    const char* what;
    bool found_before;  // an earlier check found the release
    Step held;          // held at the fake while the other step runs
    Step overlapping;
    std::string answer;  // what the overlapping step answers
    bool publishes;      // whether that step changed the status
    std::string end;     // the phase once both ended
    std::size_t downloads;
  } cases[] = {
      {"a check while a check runs", true, Step::Check, Step::Check, "checking", false, "available", 0},
      {"an install while the first check runs", false, Step::Check, Step::Install, "there is no update to install",
       false, "available", 0},
      // The earlier check's release is installed; the check ending later leaves it so.
      {"an install while a later check runs", true, Step::Check, Step::Install, "readyToRestart", true,
       "readyToRestart", 1},
      {"a second install while one downloads", true, Step::Install, Step::Install, "there is no update to install",
       false, "readyToRestart", 1},
      {"a check while an install downloads", true, Step::Install, Step::Check, "downloading", false,
       "readyToRestart", 1},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each round, so a gate opened in an earlier round cannot let this one through.
    const std::string gate = "gate-" + std::to_string(round++);
    test_support::write_file(appimage_, "old AppImage");
    // A new service starts at Idle with no release held, whatever the last round left behind.
    auto updates = service(appimage_);
    publish("Tarn-1.0.0.AppImage", bytes, bytes);
    set_download(R"({"mode":"whole"})");
    if (c.found_before) {
      ASSERT_EQ(kind_of(updates->check().phase), "available");
    }
    // The fake counts over all rounds, so each round compares with the counts from before its held
    // step.
    const std::size_t checks = fake_.asked("/api/update/");
    const std::size_t downloads = fake_.asked("/releases/");
    if (c.held == Step::Check) {
      // Published with the gate only now; set earlier, it would have held the preparing check as
      // well.
      publish("Tarn-1.0.0.AppImage", bytes, bytes, gate);
    } else {
      set_download(R"({"mode":"gated","gate":")" + gate + R"("})");
    }
    const auto run = [&](Step step) -> std::expected<UpdateStatus, UpdateError> {
      if (step == Step::Check) return updates->check();
      return install_update(ipc::State<UpdateService>(updates));
    };
    auto held = std::async(std::launch::async, run, c.held);
    // Held with its request out: the check waits for its answer, the
    // download for its second half. The status stays readable meanwhile.
    const UpdatePhase waiting = c.held == Step::Check ? UpdatePhase{phase::Checking{}}
                                                      : UpdatePhase{phase::Downloading{"1.0.0", 50}};
    // Both conditions are needed: Checking is set before the request goes out, so the phase alone
    // would not show that the step has reached the fake.
    ASSERT_TRUE(test_support::wait_for([&] {
      return fake_.asked(c.held == Step::Check ? "/api/update/" : "/releases/") >
                 (c.held == Step::Check ? checks : downloads) &&
             updates->status().phase == waiting;
    }));
    // Taken after the held step has published its waiting phase, so an event beyond this count
    // comes from the overlapping step.
    const std::size_t events = published_phases(app_.events).size();
    EXPECT_EQ(outcome(run(c.overlapping)), c.answer);
    EXPECT_EQ(published_phases(app_.events).size() > events, c.publishes);

    ASSERT_TRUE(fake_.open(gate));
    // The wait has a limit, so a step that does not finish is reported here instead of blocking in
    // get().
    ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    (void)held.get();
    const UpdateStatus end = updates->status();
    EXPECT_EQ(kind_of(end.phase), c.end);
    EXPECT_TRUE(end.checked_at);
    // No step asked twice, and one download at most.
    EXPECT_EQ(fake_.asked("/api/update/") - checks, c.held == Step::Check ? 1u : 0u);
    EXPECT_EQ(fake_.asked("/releases/") - downloads, c.downloads);
    if (c.end == "readyToRestart") {
      EXPECT_EQ(test_support::read_file(appimage_), bytes);
      EXPECT_EQ(outcome(install_update(ipc::State<UpdateService>(updates))), "there is no update to install");
    }
  }
}

// Here the check ends in the middle of the download, where the test above lets the install finish
// first. The phase must stay Downloading with its percent, while the time of the check moves on.
TEST_F(UpdateServiceTest, ACheckEndingDuringADownloadLeavesTheDownloadItsPhase) {
  settings_.limits.stall = std::chrono::seconds(30);  // a held download is no stall
  const std::string bytes = release_bytes(64 * 1024);
  auto updates = service(appimage_);
  publish("Tarn-1.0.0.AppImage", bytes, bytes);
  ASSERT_EQ(kind_of(updates->check().phase), "available");
  // Kept to show below that the second check set a time of its own.
  const auto first_check = updates->status().checked_at;
  publish("Tarn-1.0.0.AppImage", bytes, bytes, "check");
  set_download(R"({"mode":"gated","gate":"download"})");

  auto checking = std::async(std::launch::async, [&] { return updates->check(); });
  // The first check made request one, so the second is out and held once the count is 2. Only then
  // may the install start, or it could take the release before this check had begun.
  ASSERT_TRUE(test_support::wait_for([&] { return fake_.asked("/api/update/") == 2; }));
  auto installing = std::async(std::launch::async, [&] { return install_update(ipc::State<UpdateService>(updates)); });
  const UpdatePhase half{phase::Downloading{"1.0.0", 50}};
  // Half of the data has arrived and the rest waits at the gate, so the phase is known and steady
  // while the check ends.
  ASSERT_TRUE(test_support::wait_for([&] { return updates->status().phase == half; }));

  ASSERT_TRUE(fake_.open("check"));
  ASSERT_EQ(checking.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const UpdateStatus checked = checking.get();
  // The answer of the check is the status of the running download, not the release it found
  // itself.
  EXPECT_EQ(json::to_json(checked.phase), json::to_json(half));
  EXPECT_TRUE(checked.checked_at);
  EXPECT_NE(checked.checked_at, first_check);
  // The check's own find is not held for a second install.
  EXPECT_EQ(outcome(install_update(ipc::State<UpdateService>(updates))), "there is no update to install");

  ASSERT_TRUE(fake_.open("download"));
  ASSERT_EQ(installing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(outcome(installing.get()), "readyToRestart");
  EXPECT_EQ(json::to_json(updates->status().phase), R"({"kind":"readyToRestart","version":"1.0.0"})");
  // One download in all: the install refused above did not reach the fake.
  EXPECT_EQ(fake_.asked("/releases/"), 1u);
  EXPECT_EQ(test_support::read_file(appimage_), bytes);
}

// Unset, empty, missing and a folder all count as no AppImage. The folder case shows that a
// successful stat is not enough.
TEST(UpdateServiceSupport, AppImageMustBeAnExistingRegularFile) {
  const fs::path folder = test_support::make_temp_dir("appimage-env");
  test_support::write_file(folder / "Tarn.AppImage", "x");
  const struct {
    std::optional<std::string> value;
    bool supported;
  } cases[] = {{std::nullopt, false}, {"", false}, {(folder / "missing").string(), false},
               {folder.string(), false}, {(folder / "Tarn.AppImage").string(), true}};
  for (const auto& c : cases) {
    // A null value leaves the variable unset, which is a different case from the empty string.
    test_support::ScopedEnv env("APPIMAGE", c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(running_appimage().has_value(), c.supported) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tarn::updates
