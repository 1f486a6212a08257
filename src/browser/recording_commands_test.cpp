// The recording panel's commands on the browser service over the scripted
// host, and saving a reviewed draft through a bot store that keeps its
// skills in real folders.

#include "browser/recording_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "browser/browser_test_host.hpp"
#include "browser/recorded_skill.hpp"
#include "support/small_disk.hpp"
#include "support/temp_env.hpp"
#include "support/machine_needs.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace bp = browser_protocol;
namespace pc = browser_protocol::page_command;
namespace json = tarn_core::json;

const PageOwner kRecordedRepo = PageOwner::workspace("/home/me/repo");

/// Skills in folders as the bot store keeps them: active ones in
/// ".claude/skills", inactive ones in ".claude/inactive-skills".
class FolderSkillStore final : public BotSkillStore {
 public:
  explicit FolderSkillStore(fs::path root) : root_(std::move(root)) {}

  // The bot.json file is what makes existing_bot_dir accept the folder; its content is not read
  // here.
  fs::path add_bot(const std::string& id) {
    fs::create_directories(root_ / id);
    test_support::write_file(root_ / id / "bot.json", "{}");
    return root_ / id;
  }

  std::expected<fs::path, std::string> existing_bot_dir(std::string_view bot) const override {
    // The id is checked before it is joined to a path, so an empty id or one with dots and slashes
    // never reaches the file system.
    const bool named = !bot.empty() && bot.size() <= 64 && std::ranges::all_of(bot, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!named || !fs::is_regular_file(root_ / bot / "bot.json")) return std::unexpected(std::string(kNoSuchBot));
    return root_ / bot;
  }

  // Follows the steps of an installation: check the header, refuse a kept or taken name, copy the
  // folder, then list the active skills read back from disk.
  std::expected<std::vector<BotSkill>, std::string> add_skill_folder(const fs::path& bot_dir,
                                                                     const fs::path& skill_dir) const override {
    // Noted before any check, so folders that are refused afterwards are counted too.
    staged.push_back(skill_dir);
    const std::string file = test_support::read_file(skill_dir / "SKILL.md");
    const auto name_at = file.find("\nname: ");
    const auto description_at = file.find("\ndescription: ");
    if (!file.starts_with("---\n") || name_at == std::string::npos || description_at == std::string::npos) {
      return std::unexpected(std::string("that folder is not a skill: it needs a SKILL.md with a name and a description"));
    }
    // The match starts at the line break before "name: " and is 7 characters long. In "---\nname:
    // checkout\n" it is at 3, the name starts at 10 and the next line break is at 18, which leaves
    // 18 - 3 - 7 = 8 characters. The search for the end starts one past the match, or it would
    // find the same line break.
    const std::string name = file.substr(name_at + 7, file.find('\n', name_at + 1) - name_at - 7);
    if (name == "tarn") return std::unexpected(std::string("the name tarn is kept for the skill Tarn writes for the bot's tools"));
    const fs::path active = bot_dir / ".claude" / "skills";
    // An inactive skill holds its name as well, so both folders are looked at.
    if (fs::exists(active / name) || fs::exists(bot_dir / ".claude" / "inactive-skills" / name)) {
      return std::unexpected(std::string("the bot already has a skill with that name"));
    }
    fs::create_directories(active);
    fs::copy(skill_dir, active / name, fs::copy_options::recursive);
    std::vector<BotSkill> skills;
    for (const auto& entry : fs::directory_iterator(active)) {
      const std::string text = test_support::read_file(entry.path() / "SKILL.md");
      // The searched text is 14 characters long, so this is where the quoted description starts.
      // It ends before the line break of the closing "---".
      const auto at = text.find("\ndescription: ") + 14;
      // The description is read as JSON, the form skill_file_text writes, so a wrong escape there
      // would show up as an empty or changed description.
      auto description = json::from_json<std::string>(text.substr(at, text.find("\n---", at) - at));
      skills.push_back({entry.path().filename().string(), description ? *description : ""});
    }
    // A directory iterator gives no fixed order; sorting makes the list comparable.
    std::ranges::sort(skills, {}, &BotSkill::name);
    return skills;
  }

  // Mutable because the interface's add_skill_folder is const and still has to note the folder.
  mutable std::vector<fs::path> staged;

 private:
  fs::path root_;
};

struct RecordingFixture {
  RecordingFixture() {
    // Each fixture lays a fake engine in a temporary home made for it, so no test needs a real
    // browser.
    service = BrowserService::create(test::lay_fake_engine(test_support::make_temp_dir("home")), nullptr, nullptr);
  }
  ~RecordingFixture() { service->close_browser(); }

  /// The owner's agent page, taken over by the person.
  PageNumber held_page(const PageOwner& owner = kRecordedRepo) {
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. Page 0 is returned when no page could be had.
    auto page = service->agent_page(owner);
    EXPECT_TRUE(page) << browser_error_message(page.error());
    if (!page) return 0;
    EXPECT_TRUE(service->take_control(*page));
    return *page;
  }
  RecordingState state(PageNumber page) {
    auto read = recording_state(*service, page);
    EXPECT_TRUE(read) << browser_error_message(read.error());
    // A failed read has already failed the test; the default state only lets it run on to its end.
    return read ? *read : RecordingState{};
  }
  // Sends the key press alone, without a release.
  void press(PageNumber page, std::int32_t code) {
    ASSERT_TRUE(service->send_person_input(page, pc::Key{bp::KeyKind::Down, code, code, 0, 0}));
  }
  /// A recording of a site, a typed text and Enter, stopped.
  void record_draft(PageNumber page) {
    // This leaves a draft of three steps: the opened page, the typed text and Enter. The typing
    // also sets the mark that keeps the agent from reading the tab. A failed ASSERT leaves only
    // this helper, not the test that called it.
    ASSERT_TRUE(service->recording_start(page));
    ASSERT_TRUE(service->send_person_input(page, pc::Text{"hunter2"}));
    press(page, 13);
    ASSERT_TRUE(service->recording_stop(page));
  }

  std::shared_ptr<BrowserService> service;
};

// Puts success and failure into one string, so a single comparison covers the outcome and the
// message.
std::string recording_text(const std::expected<void, BrowserError>& result) {
  return result ? "ok" : browser_error_message(result.error());
}

// Follows one tab through every status and checks at each step which of the recording and the
// draft survives.
TEST(Recording, ATabGoesFromIdleToRecordingToDraftAndHandingItBackDropsOnlyTheRecording) {
  RecordingFixture f;
  const PageNumber page = f.held_page();
  EXPECT_EQ(json::to_json(f.state(page)),
            R"({"status":"idle","markdown":null,"agentReadsPage":true,"bot":null})");

  ASSERT_TRUE(f.service->recording_start(page));
  EXPECT_EQ(f.state(page).status, RecordingStatus::Recording);
  ASSERT_TRUE(f.service->send_person_input(page, pc::Text{"hunter2"}));
  // A letter key, which the draft may mention only as a key that was not kept.
  f.press(page, 65);
  // Had this begun a new recording, the typed text and the first key would be missing from the
  // draft below.
  ASSERT_TRUE(f.service->recording_start(page));  // goes on, not again
  f.press(page, 13);
  ASSERT_TRUE(f.service->send_person_input(page, pc::MouseWheel{5, 5, 0, -100, 0}));
  ASSERT_TRUE(f.service->send_person_input(page, pc::Edit{bp::EditCommand::Copy}));
  // Moving the mouse is input but no step, so the draft ends with the copy.
  ASSERT_TRUE(f.service->send_person_input(page, pc::MouseMove{5, 5, 0, false}));
  ASSERT_TRUE(f.service->recording_stop(page));

  // Six steps are expected: the opened page, which start adds by itself, then the text, the two
  // keys, the scroll and the copy. The second start adds no second opened page.
  const std::string draft =
      "# Browser steps\n\nTyped, pasted and shown text, and pictures, were not kept.\n\n1. Open a page\n"
      "\n2. Type (text not kept)\n\n3. Press a key (not kept)\n\n4. Press Enter\n\n5. Scroll\n"
      "\n6. Copy (content not kept)\n";
  RecordingState stopped = f.state(page);
  EXPECT_EQ(stopped.status, RecordingStatus::Draft);
  EXPECT_EQ(stopped.markdown, draft);
  EXPECT_FALSE(stopped.agent_reads_page);  // the person typed
  // Looks at the expected text itself; together with the equality above, it shows that the typed
  // word is not in the draft.
  EXPECT_EQ(draft.find("hunter2"), std::string::npos);

  // A stop without a recording keeps the draft; a new recording keeps it on show.
  ASSERT_TRUE(f.service->recording_stop(page));
  EXPECT_EQ(f.state(page).status, RecordingStatus::Draft);
  ASSERT_TRUE(f.service->recording_start(page));
  // This step belongs to the second recording and must not appear in the draft still on show.
  f.press(page, 9);
  EXPECT_EQ(f.state(page).status, RecordingStatus::Recording);
  EXPECT_EQ(f.state(page).markdown, draft);

  // Giving the tab back drops the steps in progress and keeps the draft.
  ASSERT_TRUE(f.service->hand_back(page));
  EXPECT_EQ(f.state(page).status, RecordingStatus::Draft);
  EXPECT_EQ(f.state(page).markdown, draft);
  // The tab is the agent's again after hand_back, so the person has to take it over before a new
  // recording.
  EXPECT_EQ(recording_text(f.service->recording_start(page)), "the person must hold the tab to record what they do on it");
  // Stopping does not look at the holder.
  ASSERT_TRUE(f.service->recording_stop(page));

  // Discarding works while the agent holds the tab, and it is the one call here that removes the
  // draft.
  ASSERT_TRUE(f.service->recording_discard(page));
  EXPECT_EQ(f.state(page).status, RecordingStatus::Idle);
  EXPECT_EQ(f.state(page).markdown, std::nullopt);
}

TEST(Recording, AgentHeldAndMissingTabsAreRefused) {
  RecordingFixture f;
  // The page is used as the agent gets it, without take_control, so the person does not hold it.
  auto agent = f.service->agent_page(kRecordedRepo);
  ASSERT_TRUE(agent);
  EXPECT_EQ(recording_text(f.service->recording_start(*agent)), "the person must hold the tab to record what they do on it");
  // Without a recording the person's keys are sent and kept nowhere.
  f.press(*agent, 13);
  EXPECT_EQ(f.state(*agent).status, RecordingStatus::Idle);

  // No page in this fixture has this number. Each call has to look the page up and report it
  // missing, and none may create a record for it.
  constexpr PageNumber kNone = 99;
  EXPECT_EQ(recording_text(f.service->recording_start(kNone)), "the browser is not running");
  EXPECT_EQ(recording_text(f.service->recording_stop(kNone)), "the browser is not running");
  EXPECT_EQ(recording_text(f.service->recording_discard(kNone)), "the browser is not running");
  EXPECT_EQ(recording_text(f.service->share_page(kNone)), "the browser is not running");
  auto state = recording_state(*f.service, kNone);
  ASSERT_FALSE(state);
  // The panel's error must also arrive as a Browser error once it is turned into the form the
  // commands send.
  EXPECT_EQ(to_ipc_error(state.error()).kind, error::IpcErrorKind::Browser);
}

TEST(Recording, ARecordingKeepsTwoHundredStepsAndSaysItStopped) {
  RecordingFixture f;
  const PageNumber page = f.held_page();
  ASSERT_TRUE(f.service->recording_start(page));
  // The opened page is step 1 and 199 presses fill the list to 200. The last press finds it full,
  // is dropped and sets the truncated flag.
  for (int i = 0; i < 200; ++i) f.press(page, 13);  // the open step and 199 keys
  ASSERT_TRUE(f.service->recording_stop(page));
  const std::string markdown = *f.state(page).markdown;
  EXPECT_NE(markdown.find("\n200. Press Enter\n"), std::string::npos);
  EXPECT_EQ(markdown.find("\n201. "), std::string::npos);
  // The note comes after the last step kept, so the reader learns that the list is cut short.
  EXPECT_TRUE(markdown.ends_with("\n200. Press Enter\n\nThe recording stopped after 200 steps.\n")) << markdown;

  ASSERT_TRUE(f.service->recording_start(page));
  // One press fewer gives exactly 200 steps with nothing dropped, so the note must be absent. This
  // also shows that a new recording does not inherit the flag.
  for (int i = 0; i < 199; ++i) f.press(page, 13);
  ASSERT_TRUE(f.service->recording_stop(page));
  EXPECT_EQ(f.state(page).markdown->find("stopped after"), std::string::npos);
}

// Only a matching page, take-over, index and kind of step may be changed; every other call has to
// leave the draft as it was.
TEST(Recording, AClickTargetLandsOnItsOwnClickStepInTheRecordingOrTheDraft) {
  RecordingFixture f;
  const PageNumber page = f.held_page();
  ASSERT_TRUE(f.service->recording_start(page));
  // The scripted host names nothing under a point: the lookup leaves the step alone.
  ASSERT_TRUE(f.service->send_person_input(page, pc::MouseClick{10, 10, bp::MouseButton::Left, true, 1, 0}));
  // The release adds no step of its own. The indices are therefore 0 for the opened page, 1 for
  // the first click, 2 for Enter and 3 for the second click.
  ASSERT_TRUE(f.service->send_person_input(page, pc::MouseClick{10, 10, bp::MouseButton::Left, false, 1, 0}));
  f.press(page, 13);
  ASSERT_TRUE(f.service->send_person_input(page, pc::MouseClick{30, 30, bp::MouseButton::Left, true, 1, 0}));
  ASSERT_TRUE(f.service->recording_stop(page));

  // The recording is already stopped, so this goes to the draft. The take-over is 1 because
  // held_page took the tab over once.
  f.service->set_click_target(page, 1, 1, {"button", "Save"});
  f.service->set_click_target(page, 1, 2, {"link", "Home"});    // the key step is no click
  f.service->set_click_target(page, 0, 3, {"link", "Home"});    // an earlier take-over's
  f.service->set_click_target(page, 1, 9, {"link", "Home"});    // past the end
  f.service->set_click_target(99, 1, 3, {"link", "Home"});      // a page that is gone
  EXPECT_TRUE(f.state(page).markdown->ends_with(
      "\n1. Open a page\n\n2. Click the button \"Save\"\n\n3. Press Enter\n\n4. Click\n"));
  // With a role but no name the step reads "Click a link"; the same step was a bare "Click"
  // before.
  f.service->set_click_target(page, 1, 3, {"link", std::nullopt});
  EXPECT_TRUE(f.state(page).markdown->ends_with("\n4. Click a link\n"));
}

// Clicking and scrolling leave the tab readable for the agent, typing does not, and sharing lifts
// that again.
TEST(Recording, SharingTheTabLetsTheAgentReadItAgain) {
  RecordingFixture f;
  const PageNumber page = f.held_page();
  ASSERT_TRUE(f.service->send_person_input(page, pc::MouseClick{1, 1, bp::MouseButton::Left, true, 1, 0}));
  ASSERT_TRUE(f.service->send_person_input(page, pc::MouseWheel{1, 1, 0, 100, 0}));
  EXPECT_TRUE(f.state(page).agent_reads_page);
  ASSERT_TRUE(f.service->send_person_input(page, pc::Text{"x"}));
  EXPECT_FALSE(f.state(page).agent_reads_page);
  ASSERT_TRUE(f.service->share_page(page));
  EXPECT_TRUE(f.state(page).agent_reads_page);
  // Sharing a tab that is already shared succeeds and changes nothing.
  ASSERT_TRUE(f.service->share_page(page));
  EXPECT_TRUE(f.state(page).agent_reads_page);
}

// ---- saving the draft as a skill ----

struct SaveFixture : RecordingFixture {
  // The store gets a temporary folder apart from the browser's home, with one bot, "helper", in
  // it.
  SaveFixture() : store(test_support::make_temp_dir("bots")) { bot_dir = store.add_bot("helper"); }

  std::expected<std::vector<BotSkill>, error::IpcError> save(PageNumber page, std::optional<std::string> bot,
                                                             std::string name, std::string description = "Check out",
                                                             std::string body = "1. Open shop\n") {
    return save_recorded_skill(*service, &store, page, bot, name, description, body);
  }
  // Gives "saved" or the error message, so that a refusal can be compared in one line.
  std::string failure(PageNumber page, std::optional<std::string> bot, std::string name,
                      std::string description = "Check out", std::string body = "1. Open shop\n") {
    auto saved = save(page, std::move(bot), std::move(name), std::move(description), std::move(body));
    return saved ? "saved" : saved.error().message;
  }
  // The ".skill-drafts" folder itself may stay behind after a save; only something inside it
  // counts as left over.
  bool drafts_left() const {
    std::error_code ec;
    return fs::exists(bot_dir / ".skill-drafts") && !fs::is_empty(bot_dir / ".skill-drafts", ec);
  }

  FolderSkillStore store;
  fs::path bot_dir;
};

// Saves one draft several times and checks the file on disk, the refusals and the clean-up.
TEST(RecordedSkill, AReviewedDraftBecomesTheChosenBotsSkillAndNeverReplacesOne) {
  SaveFixture f;
  const PageNumber page = f.held_page();
  // Without a draft the save stops before the bot is considered, so even a valid bot and name do
  // not help.
  EXPECT_EQ(f.failure(page, "helper", "checkout"), "there is no stopped recording to save");
  f.record_draft(page);

  EXPECT_EQ(f.failure(page, std::nullopt, "checkout"), "choose the bot that keeps this skill");
  // The outer spaces and the tab are to be trimmed and the inner quotes escaped. The body has no
  // final line break, and none may be added.
  auto saved = f.save(page, "helper", "checkout", "  Buys what is in the \"cart\"\t", "# Steps\n1. Open shop");
  ASSERT_TRUE(saved) << saved.error().message;
  // The description has gone through both directions here, escaped in the file and decoded again
  // by the store.
  EXPECT_EQ(*saved, (std::vector<BotSkill>{{"checkout", "Buys what is in the \"cart\""}}));
  EXPECT_EQ(test_support::read_file(f.bot_dir / ".claude/skills/checkout/SKILL.md"),
            "---\nname: checkout\ndescription: \"Buys what is in the \\\"cart\\\"\"\n---\n# Steps\n1. Open shop");

  // The same name again is refused and the first skill stays as it was.
  auto again = f.save(page, "helper", "checkout", "Other", "Other steps");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, error::IpcErrorKind::InvalidBot);
  EXPECT_EQ(again.error().message, "the bot already has a skill with that name");
  EXPECT_TRUE(test_support::read_file(f.bot_dir / ".claude/skills/checkout/SKILL.md").ends_with("1. Open shop"));
  // This name passes the draft's own checks, so the refusal comes from the store, after the file
  // was staged.
  EXPECT_EQ(f.failure(page, "helper", "tarn"), "the name tarn is kept for the skill Tarn writes for the bot's tools");
  // An unknown bot is refused before a staging folder is made.
  EXPECT_EQ(f.failure(page, "nobody", "checkout"), "there is no bot with that id");

  // Saving leaves the draft, and every staging folder is gone.
  EXPECT_EQ(f.state(page).status, RecordingStatus::Draft);
  // Three saves got as far as the store: the first "checkout", the repeated one and "tarn". The
  // saves without a draft, without a bot and for "nobody" ended earlier.
  EXPECT_EQ(f.store.staged.size(), 3u);
  for (const fs::path& staged : f.store.staged) {
    EXPECT_EQ(staged.parent_path(), f.bot_dir / ".skill-drafts");
    EXPECT_TRUE(staged.filename().string().starts_with("helper-")) << staged;
    // Holds for the two refused folders as well as for the installed one.
    EXPECT_FALSE(fs::exists(staged));
  }
}

// The tab belongs to "scout" while "helper" exists too, so a refusal of "helper" is about
// ownership and not about a missing bot.
TEST(RecordedSkill, ABotsTabSavesToItsOwnBotOnly) {
  SaveFixture f;
  f.store.add_bot("scout");
  const PageNumber page = f.held_page(PageOwner::bot("scout"));
  EXPECT_EQ(f.state(page).bot, "scout");
  f.record_draft(page);
  EXPECT_EQ(f.failure(page, "helper", "look"), "this tab belongs to another bot, so its skill goes to that bot");
  // With no bot chosen, the tab's owner is used; naming that same owner is accepted as well.
  EXPECT_EQ(f.failure(page, std::nullopt, "look"), "saved");
  EXPECT_EQ(f.failure(page, "scout", "look-again"), "saved");
  EXPECT_TRUE(fs::exists(f.bot_dir.parent_path() / "scout/.claude/skills/look-again/SKILL.md"));
}

// Each limit is tried at its last accepted value and one past it: 64 and 65 characters of name,
// 1024 and 1025 of description, 65536 and 65537 bytes of body. The padded description of 1028
// characters passes because trimming comes before counting.
TEST(RecordedSkill, NamesDescriptionsAndStepsAreCheckedInOrder) {
  SaveFixture f;
  const PageNumber page = f.held_page();
  f.record_draft(page);
  const std::string kName = "a skill name is lowercase letters, digits and hyphens, up to 64 characters";
  const std::string kDescription = "a skill needs a description of 1 to 1024 characters";
  const std::string kBody = "the steps are empty or longer than 64 KB";
  struct Case {
    std::string name, description, body, answer;
  };
  const std::vector<Case> cases = {
      {std::string(64, 'a'), "d", "b", "saved"},
      {std::string(65, 'a'), "d", "b", kName},
      {"", "d", "b", kName},
      {"Check", "d", "b", kName},
      {"check out", "d", "b", kName},
      {"check_out", "d", "b", kName},
      {"blank", " \t\n ", "b", kDescription},
      {"long-words", "  " + std::string(1024, 'x') + "  ", "b", "saved"},
      {"longer-words", std::string(1025, 'x'), "b", kDescription},
      {"full", "d", std::string(65536, 'b'), "saved"},
      {"over", "d", std::string(65537, 'b'), kBody},
      {"empty", "d", " \n\n \t", kBody},
      {"Both bad", " ", "", kName},  // the first fault in order is reported
  };
  // One draft serves all the cases, since neither a save nor a refusal uses it up. The accepted
  // cases need different names, or the store would refuse the later ones as taken.
  for (const Case& c : cases) EXPECT_EQ(f.failure(page, "helper", c.name, c.description, c.body), c.answer) << c.name;
  // Refused drafts never make a staging folder, and the saved ones have theirs removed.
  EXPECT_FALSE(f.drafts_left());
}

// A null store must read as an unknown bot and must not be dereferenced.
TEST(RecordedSkill, WithoutABotStoreThereIsNoBot) {
  RecordingFixture f;
  const PageNumber page = f.held_page();
  f.record_draft(page);
  auto saved = save_recorded_skill(*f.service, nullptr, page, "helper", "checkout", "Check out", "steps");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, error::IpcErrorKind::InvalidBot);
  EXPECT_EQ(saved.error().message, "there is no bot with that id");
  // The page and the store are both missing here. The page is looked up first, so the error is the
  // browser's and not the bot's.
  auto missing = save_recorded_skill(*f.service, nullptr, 99, "helper", "checkout", "Check out", "steps");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, error::IpcErrorKind::Browser);
  EXPECT_EQ(missing.error().message, "the browser is not running");
}

TEST(RecordedSkill, ADraftThatCannotBeWrittenIsAFileSystemFailureAndLeavesNothing) {
  auto disk = test_support::SmallDisk::mount(64 * 1024);
  TARN_NEED(disk, "needs a small disk, but " << disk.error());
  FolderSkillStore store((*disk)->root());
  // The bot is added while there is still room, since its bot.json must exist for the save to get
  // past the bot check.
  const fs::path bot_dir = store.add_bot("helper");
  (*disk)->fill();
  // At 20000 bytes the body is well under the limit of 65536, so the draft passes its checks and
  // the failure can come only from the disk.
  auto saved = install_recorded_skill(&store, "helper", "checkout", "Check out", std::string(20000, 's'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, error::IpcErrorKind::FileSystem);
  EXPECT_TRUE(saved.error().message.starts_with("the skill draft could not be written: ")) << saved.error().message;
  // The store must not be asked to install a file that was not fully written.
  EXPECT_TRUE(store.staged.empty());
  std::error_code ec;
  // On a full disk the failure may come when the folder is made or when the file is written, so a
  // missing drafts folder and an empty one are both right.
  EXPECT_TRUE(!fs::exists(bot_dir / ".skill-drafts") || fs::is_empty(bot_dir / ".skill-drafts", ec));
}

// The time is a parameter, so the exact name can be checked without the real clock.
TEST(RecordedSkill, TheStagingFolderIsNamedForTheBotAndTheTime) {
  using namespace std::chrono;
  EXPECT_EQ(staging_folder_name("helper", system_clock::time_point(nanoseconds(1'700'000'000'123'456'789))),
            "helper-1700000000123456789");
  // Five seconds before the epoch would give a negative count, which is held at 0.
  EXPECT_EQ(staging_folder_name("helper", system_clock::time_point(-seconds(5))), "helper-0");
}

}  // namespace
}  // namespace tarn::browser
