/*
 * Runs whole channel turns against real bot and channel folders in a temporary directory, with
 * just the engine, router and event sink faked. A typical test makes bots and a channel, scripts
 * the engine by session key, runs the turn, then compares the sessions asked, the announced lines
 * and the stored conversation. Where timing matters, the turn runs on a second thread and the test
 * waits until a fake reports that it is held before acting. Storage is read directly rather than
 * through the service, so what was announced and what was written are checked apart.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "bots/chat/channel_chat.hpp"
#include "bots/chat/channel_routing.hpp"
#include "bots/chat/channel_test_support.hpp"
#include "bots/store/bot_activity.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/channel.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using testing_support::ChannelEngine;
using testing_support::FakeRouter;
using testing_support::RecordingEvents;

// The folders and the engine last for the whole test, while the service and the router can be
// replaced halfway.
class ChannelTurnTest : public ::testing::Test {
 protected:
  // With the router off, a question without a mention goes to model routing when there is more
  // than one member to choose from.
  void SetUp() override { use_router(routing::Off{}); }

  // A fresh service whose router always decides `decision`.
  void use_router(RoutingDecision decision) {
    // The new router has an empty list of questions, but the engine is kept, so its turns and
    // questions add up over several calls.
    router = std::make_shared<FakeRouter>(std::move(decision));
    service = std::make_shared<ChannelChatService>(bots, channels, engine);
    service->set_router(router);
    service->set_activity_notifier([this](const std::string& key) {
      // The notifier may be called on the thread that runs the turn, so the list has its own lock.
      std::lock_guard lock(mutex);
      notified.push_back(key);
    });
  }

  // Returns the bot's id, which for these names is the name in lower case; several tests write
  // "ana" or "bruno" directly. A failure is recorded and gives an empty id.
  std::string make_bot(const std::string& name, std::optional<std::string> team = std::nullopt,
                       const std::string& provider = "claude") {
    auto made = create_bot_folder(
        bots, NewBot{.name = name, .color = "sky", .provider = provider, .instructions = "Help.", .team = team});
    EXPECT_TRUE(made) << made.error();
    return made ? made->id : "";
  }
  std::string make_channel(const std::string& name, const std::vector<std::string>& members) {
    auto made = channel::create_channel(channels, bots, NewChannel{name, members});
    EXPECT_TRUE(made) << made.error();
    return made ? made->id : "";
  }
  fs::path folder(const std::string& channel_id) const { return channels / channel_id; }
  // Spells the key out instead of using the service's formatter, so a change of its format shows
  // up as a failing test.
  static std::string session(const std::string& bot, const std::string& channel_id) {
    return "bot:" + bot + ":ch-" + channel_id;
  }
  std::vector<ChatMessage> stored(const std::string& channel_id) {
    auto messages = bot_conversation::read_all_messages(folder(channel_id));
    EXPECT_TRUE(messages);
    return messages ? *messages : std::vector<ChatMessage>{};
  }
  // Each stored message as "<author> <speaker or -> <text>".
  std::vector<std::string> stored_lines(const std::string& channel_id) {
    std::vector<std::string> lines;
    for (const ChatMessage& m : stored(channel_id)) {
      lines.push_back(std::string(author_name(m.author)) + " " + m.speaker.value_or("-") + " " + m.text);
    }
    return lines;
  }
  std::vector<std::string> sessions_of(const std::vector<std::string>& bots_in_order, const std::string& channel_id) {
    std::vector<std::string> out;
    for (const std::string& bot : bots_in_order) out.push_back(session(bot, channel_id));
    return out;
  }
  // Finds the activity of one reply by its id, which shows that the run and the stored message
  // share it. If there is none, the test is marked as failed and goes on with an empty run.
  ActivityRun activity_of(const std::string& channel_id, const std::string& reply) {
    auto read = bot_activity::read_activity(folder(channel_id), std::nullopt, {reply});
    EXPECT_TRUE(read);
    for (const ActivityRun& run : read ? read->runs : std::vector<ActivityRun>{}) {
      if (run.reply_id == reply) return run;
    }
    ADD_FAILURE() << "no activity run for " << reply;
    return {};
  }

  // Members are initialised in the order declared, so home has to stand before the two paths made
  // from it.
  fs::path home = test_support::make_temp_dir("channel-turn");
  fs::path bots = home / "bots";
  fs::path channels = home / "channels";
  std::shared_ptr<ChannelEngine> engine = std::make_shared<ChannelEngine>();
  std::shared_ptr<FakeRouter> router;
  std::shared_ptr<ChannelChatService> service;
  RecordingEvents events;
  std::mutex mutex;
  std::vector<std::string> notified;
};

// With one member there is nothing to decide, so neither the router nor the model is asked, though
// the routing phase is still announced.
TEST_F(ChannelTurnTest, TheOnlyMemberAnswersWithoutRouterOrModelAndTheTurnIsAnnouncedInOrder) {
  const std::string ana = make_bot("Ana", "Design");
  const std::string room = make_channel("Room", {ana});
  engine->answer(session(ana, room), "Hello from Ana.");

  ASSERT_TRUE(service->run_channel(room, "  hello there \n", events));

  // The stored and announced question is trimmed, and the reply's message line comes once, after
  // its pieces.
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"message user - hello there", "status routing - []",
                                                      "status answering ana []", "message bot ana Hello from Ana.",
                                                      "status idle - []"}));
  EXPECT_EQ(events.deltas(ana), "Hello from Ana.");
  EXPECT_TRUE(router->asked().empty());
  EXPECT_TRUE(engine->questions().empty());
  ASSERT_EQ(engine->turns().size(), 1u);
  const auto turn = engine->turns().front();
  EXPECT_EQ(turn.session, "bot:ana:ch-room");
  EXPECT_TRUE(turn.prompt.starts_with("Agora: ")) << turn.prompt;
  // The first line holds the current time, so the comparison starts at the first line break and is
  // exact from there.
  EXPECT_EQ(turn.prompt.substr(turn.prompt.find('\n')),
            "\nVocê é Ana (equipe Design).\nMembros do canal: Ana (Design).\n\n"
            "Conversa neste canal, da mais antiga para a mais nova:\nPessoa: hello there\n\n"
            "Responda à última mensagem, como Ana.");

  const auto messages = stored(room);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].author, Author::User);
  EXPECT_EQ(messages[0].id.size(), 36u);
  // Character 14 follows two groups of eight and four digits and their dashes, which is where a
  // UUID carries its version.
  EXPECT_EQ(messages[0].id[14], '4') << "a version 4 UUID";
  EXPECT_EQ(messages[1].speaker, ana);
  EXPECT_FALSE(messages[1].stopped);
  const ActivityRun run = activity_of(room, messages[1].id);
  EXPECT_EQ(run.author, ana);
  EXPECT_EQ(run.state, ActivityOutcome::Finished);
  // Needed even after the turn, since the notifier writes the list under this lock.
  std::lock_guard lock(mutex);
  EXPECT_FALSE(notified.empty());
  for (const std::string& key : notified) EXPECT_EQ(key, "channel:room");
}

TEST_F(ChannelTurnTest, AChannelWhoseMembersCannotBeReadGoesStraightToIdle) {
  const std::string ana = make_bot("Ana");
  const std::string room = make_channel("Room", {ana});
  // Removed after the channel was made, so the channel still lists Ana but her bot cannot be read
  // when the turn starts.
  fs::remove_all(bots / ana);

  ASSERT_TRUE(service->run_channel(room, "anyone?", events));

  // The question is kept, and the turn does not even announce routing, since there is nobody to
  // choose from.
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"message user - anyone?", "status idle - []"}));
  EXPECT_EQ(stored_lines(room), std::vector<std::string>{"user - anyone?"});
  EXPECT_TRUE(engine->turns().empty());
  EXPECT_TRUE(router->asked().empty());
}

TEST_F(ChannelTurnTest, MentionsWinOverTheRouterWhoseDecisionOtherwiseChoosesWhoAnswers) {
  const std::string ana = make_bot("Ana");
  const std::string bruno = make_bot("Bruno");
  // Each case counts how often the router and the model were asked. Skip falls to the first member
  // without the model, Off hands the choice to the model, and a mention asks neither. Members
  // answer in the channel's order when several are named or everyone is chosen.
  const struct {
    RoutingDecision decision;
    std::string text;
    std::vector<std::string> answering;
    std::size_t router_asked;
    std::size_t model_asked;
  } cases[] = {
      {routing::One{bruno, 0.9}, "what now?", {bruno}, 1, 0},
      {routing::Everyone{0.8}, "what now?", {ana, bruno}, 1, 0},
      {routing::Skip{"not sure"}, "what now?", {ana}, 1, 0},
      {routing::Off{}, "what now?", {bruno}, 1, 1},
      {routing::One{bruno, 0.9}, "@ANA and @bruno, what now?", {ana, bruno}, 0, 0},
      {routing::One{bruno, 0.9}, "what now, @ana?", {ana}, 0, 0},
  };
  // Names Bruno, so the Off case can be told from the Skip case, where Ana answers.
  engine->route_answer(R"({"answer": [")" + bruno + R"("]})");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " #" + std::to_string(n));
    use_router(c.decision);
    // A new channel for each case, so no case sees the conversation of the one before.
    const std::string room = make_channel("Room " + std::to_string(n++), {ana, bruno});
    // The engine is shared by all cases, so its counts are taken as differences. The router is new
    // each time and is counted from zero.
    const std::size_t questions_before = engine->questions().size();
    const std::size_t turns_before = engine->turns().size();

    ASSERT_TRUE(service->run_channel(room, c.text, events));

    std::vector<std::string> answered;
    const auto turns = engine->turns();
    for (std::size_t i = turns_before; i < turns.size(); ++i) answered.push_back(turns[i].session);
    EXPECT_EQ(answered, sessions_of(c.answering, room));
    EXPECT_EQ(router->asked().size(), c.router_asked);
    EXPECT_EQ(engine->questions().size() - questions_before, c.model_asked);
  }
}

TEST_F(ChannelTurnTest, ModelRoutingAsksOneEngineAndStoresWhyNobodyAnswersWhenItCannot) {
  const std::string ana = make_bot("Ana");
  const std::string bruno = make_bot("Bruno", "Ops");
  // The first answer shows what is tolerated: text around the JSON, a repeated id, a number and an
  // unknown id are all dropped, and the order given by the model is kept. An empty list is a
  // decision and leaves no note, while text without JSON stores one that names no member.
  const struct {
    std::expected<std::string, std::string> answer;
    std::vector<std::string> answering;
    std::vector<std::string> stored_after_question;
  } cases[] = {
      {R"(Here you go: {"answer": [")" + bruno + R"(", ")" + ana + R"(", ")" + bruno + R"(", 3, "zed"]} done)",
       {bruno, ana},
       {"bot bruno fine.", "bot ana fine."}},
      {R"({"answer": []})", {}, {}},
      {"Bruno should answer.", {}, {"error - Could not decide who answers."}},
      // The engine that failed is its member's, as a failed answer is.
      {std::unexpected(std::string("The model is unavailable.")), {}, {"error ana The model is unavailable."}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string room = make_channel("Model " + std::to_string(n++), {ana, bruno});
    engine->route_answer(c.answer);
    const std::size_t turns_before = engine->turns().size();
    // Each case records its own events, so the last line and the count below belong to it alone.
    RecordingEvents seen;

    // Holds for the failing cases too: not being able to decide is stored as a note and is not an
    // error of the call.
    ASSERT_TRUE(service->run_channel(room, "who knows this?", seen));

    const auto question = engine->questions().back();
    // For these members the question runs in the channel's folder; for members on chatgpt another
    // test expects a bot's folder.
    EXPECT_EQ(question.folder, folder(room));
    EXPECT_EQ(question.system_prompt, channel_chat::kRoutingSystemPrompt);
    EXPECT_EQ(question.message,
              "Membros do canal:\n- ana: Ana — Help.\n- bruno: Bruno (Ops) — Help.\n\n"
              "Conversa até agora, da mais antiga para a mais nova:\nPessoa: who knows this?\n\n"
              "Decida quem responde à última mensagem da pessoa.");
    std::vector<std::string> answered;
    const auto turns = engine->turns();
    for (std::size_t i = turns_before; i < turns.size(); ++i) answered.push_back(turns[i].session);
    EXPECT_EQ(answered, sessions_of(c.answering, room));
    std::vector<std::string> expected = {"user - who knows this?"};
    expected.insert(expected.end(), c.stored_after_question.begin(), c.stored_after_question.end());
    EXPECT_EQ(stored_lines(room), expected);
    EXPECT_EQ(seen.lines().back(), "status idle - []");
    if (c.answering.empty()) {
      // The three lines are the question, routing and idle; each stored note adds one more.
      EXPECT_EQ(seen.lines().size(), 3u + c.stored_after_question.size());
    }
  }
}

// Retry asks a failed member again, its failure gone from the conversation;
// when what failed was the question of who answers, that is asked again.
TEST_F(ChannelTurnTest, RetryAsksAFailedMemberAgainAndAFailedRoutingIsDecidedAgain) {
  const std::string ana = make_bot("Ana");
  const std::string bruno = make_bot("Bruno");
  const std::string room = make_channel("Duo", {ana, bruno});
  // Scripted in order: Bruno's first turn fails, and the retry takes the answer queued behind it.
  engine->fail(session(bruno, room), "Claude Code is not signed in: run claude in a terminal.");
  engine->answer(session(bruno, room), "Here I am.");
  ASSERT_TRUE(service->run_channel(room, "@ana @bruno hi", events));
  ASSERT_EQ(stored_lines(room), (std::vector<std::string>{"user - @ana @bruno hi", "bot ana fine.",
                                                          "error bruno Claude Code is not signed in: run claude in a "
                                                          "terminal."}));
  const std::string failed = stored(room)[2].id;
  // The message at index 1 is Ana's normal reply, which is not an error and so cannot be retried.
  EXPECT_EQ(service->retry_failed(room, stored(room)[1].id, events).error(), kNothingToRetry);

  RecordingEvents retried;
  ASSERT_TRUE(service->retry_failed(room, failed, retried));
  EXPECT_EQ(stored_lines(room),
            (std::vector<std::string>{"user - @ana @bruno hi", "bot ana fine.", "bot bruno Here I am."}));
  // Ana answered the first time and is not asked again; only Bruno's session appears twice.
  EXPECT_EQ(engine->sessions(), sessions_of({ana, bruno, bruno}, room));
  // The prompt goes from Ana's reply straight to the closing request, so the retried member does
  // not see its own earlier failure.
  EXPECT_NE(engine->turns().back().prompt.find("Pessoa: @ana @bruno hi\n\nAna: fine.\n\nResponda"),
            std::string::npos)
      << engine->turns().back().prompt;
  EXPECT_EQ(retried.lines().back(), "status idle - []");
  EXPECT_EQ(service->retry_failed(room, failed, retried).error(), kNothingToRetry) << "it is gone";

  // Who answers could not be decided: Retry decides again, and the chosen member answers.
  engine->route_answer(std::unexpected(std::string("Not logged in")));
  ASSERT_TRUE(service->run_channel(room, "anyone?", events));
  const auto notes = stored(room);
  ASSERT_EQ(notes.back().author, Author::Error);
  // The note names Ana because the engine of the first member was asked to decide, not because she
  // was chosen.
  EXPECT_EQ(notes.back().speaker, ana);
  engine->route_answer(R"({"answer": [")" + bruno + R"("]})");
  ASSERT_TRUE(service->retry_failed(room, notes.back().id, retried));
  EXPECT_EQ(stored_lines(room).back(), "bot bruno fine.");
  // The question now stands right before the reply, which shows that the failure between them was
  // taken out.
  EXPECT_EQ(stored_lines(room)[stored_lines(room).size() - 2], "user - anyone?");
  // One question for the failed decision and one for its retry. The earlier message used mentions,
  // and its retry went straight to Bruno, so neither asked the model.
  EXPECT_EQ(engine->questions().size(), 2u);
}

TEST_F(ChannelTurnTest, ModelRoutingOfChatGptMembersRunsInTheFirstOnesBotFolder) {
  const std::string ana = make_bot("Ana", std::nullopt, "chatgpt");
  const std::string bruno = make_bot("Bruno", std::nullopt, "chatgpt");
  // Bruno is listed first although he was made second, so the expected folder follows the
  // channel's order and not that of creation.
  const std::string room = make_channel("Room", {bruno, ana});
  ASSERT_TRUE(service->run_channel(room, "hi", events));
  ASSERT_EQ(engine->questions().size(), 1u);
  EXPECT_EQ(engine->questions()[0].folder, bots / bruno);
}

TEST_F(ChannelTurnTest, AReplyNamingSevenMembersHandsOffToFiveAndNotesTheOthersOnce) {
  std::vector<std::string> ids;
  for (const char* name : {"Ana", "Bruno", "Carla", "Davi", "Eva", "Fabio", "Gil", "Hugo"}) ids.push_back(make_bot(name));
  const std::string room = make_channel("Crowd", ids);
  // Seven names against a limit of five: Bruno to Fabio are queued, Gil and Hugo go into the
  // notice.
  engine->answer(session("ana", room), "@bruno @carla @davi @eva @fabio @gil @hugo over to you");
  // When Carla answers, Davi and Eva are still waiting, so naming them adds no turn and uses up
  // nothing.
  engine->answer(session("carla", room), "@davi and @eva are already asked");
  // The limit is spent by now, so Hugo is not asked, and no second notice is stored because the
  // turn already has one.
  engine->answer(session("davi", room), "@hugo please");

  ASSERT_TRUE(service->run_channel(room, "@ana start", events));

  EXPECT_EQ(engine->sessions(), sessions_of({"ana", "bruno", "carla", "davi", "eva", "fabio"}, room));
  const std::string notice =
      "error - Automatic @ handoff limit reached (5 per message). Not asked: Gil, Hugo. Mention them with @ to ask "
      "again.";
  // The notice stands right after Ana's reply, before the members she handed off to.
  EXPECT_EQ(stored_lines(room),
            (std::vector<std::string>{"user - @ana start", "bot ana @bruno @carla @davi @eva @fabio @gil @hugo over to you",
                                      notice, "bot bruno fine.", "bot carla @davi and @eva are already asked",
                                      "bot davi @hugo please", "bot eva fine.", "bot fabio fine."}));
  const auto lines = events.lines();
  // Bruno has left the queue when he is announced, and the other four wait behind him in order.
  EXPECT_NE(std::ranges::find(lines, "status answering bruno [carla,davi,eva,fabio]"), lines.end());
  EXPECT_EQ(lines.back(), "status idle - []");
}

TEST_F(ChannelTurnTest, ChainedHandOffsAskFiveAndAMemberMayBeAskedAgain) {
  const std::string ana = make_bot("Ana", "Design");
  const std::string bruno = make_bot("Bruno");
  const std::string room = make_channel("Pair", {ana, bruno});
  // Three answers each, enough for the longest chain the limit allows.
  for (int i = 0; i < 3; ++i) {
    engine->answer(session(ana, room), "your turn @bruno");
    engine->answer(session(bruno, room), "back to @ana");
  }

  ASSERT_TRUE(service->run_channel(room, "@ana begin", events));

  // Ana's first turn comes from the mention and is not a handoff. The five after it are, and
  // Bruno's third reply then names Ana past the limit.
  EXPECT_EQ(engine->sessions(), sessions_of({ana, bruno, ana, bruno, ana, bruno}, room));
  const auto lines = stored_lines(room);
  // The question, six replies and the notice.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.back(),
            "error - Automatic @ handoff limit reached (5 per message). Not asked: Ana (Design). Mention them with @ "
            "to ask again.");
}

TEST_F(ChannelTurnTest, AStopDuringTheSecondOfThreeAnswersKeepsWhatItWroteAndAsksNobodyElse) {
  use_router(routing::Everyone{0.9});
  const std::string ana = make_bot("Ana");
  const std::string bruno = make_bot("Bruno");
  const std::string carla = make_bot("Carla");
  const std::string room = make_channel("Trio", {ana, bruno, carla});
  engine->answer(session(bruno, room), "one two three");
  engine->hold(session(bruno, room));

  auto turn = std::async(std::launch::async, [&] { return service->run_channel(room, "all of you", events); });
  // Once the first word is out, the fake holds the answer there, so the stop arrives at a known
  // point whatever the threads do.
  ASSERT_TRUE(test_support::wait_for([&] { return events.deltas(bruno) == "one "; }));
  EXPECT_TRUE(service->stop_channel(room));
  // A stopped turn is a success for its caller.
  ASSERT_TRUE(turn.get());

  // Carla was still waiting in the queue and is dropped by the stop.
  EXPECT_EQ(engine->sessions(), sessions_of({ana, bruno}, room));
  const auto messages = stored(room);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].author, Author::Bot);
  EXPECT_EQ(messages[2].speaker, bruno);
  // The word written before the stop is stored with its trailing space, exactly as it was
  // streamed.
  EXPECT_EQ(messages[2].text, "one ");
  EXPECT_TRUE(messages[2].stopped);
  EXPECT_EQ(activity_of(room, messages[2].id).state, ActivityOutcome::Stopped);
  const auto lines = events.lines();
  EXPECT_EQ(lines[lines.size() - 2], "message bot bruno one ");
  EXPECT_EQ(lines.back(), "status idle - []");
  EXPECT_FALSE(service->stop_channel(room)) << "nothing runs once the turn ended";
}

TEST_F(ChannelTurnTest, AStopWhileRoutingFindsNothingAndTheTurnGoesOn) {
  use_router(routing::One{"bruno", 0.9});
  const std::string ana = make_bot("Ana");
  const std::string bruno = make_bot("Bruno");
  const std::string room = make_channel("Duo", {ana, bruno});
  // Set before the turn starts, so the decision cannot slip through before the stop is tried.
  router->hold();

  auto turn = std::async(std::launch::async, [&] { return service->run_channel(room, "who?", events); });
  ASSERT_TRUE(test_support::wait_for([&] { return router->waiting(); }));
  // The run is registered only after the decision, so a stop has nothing to find yet and leaves no
  // mark for later.
  EXPECT_FALSE(service->stop_channel(room));
  router->release();
  ASSERT_TRUE(turn.get());

  EXPECT_EQ(engine->sessions(), sessions_of({bruno}, room));
  EXPECT_EQ(stored_lines(room), (std::vector<std::string>{"user - who?", "bot bruno fine."}));
}

// Each member is looked for again just before its turn: one whose folder went
// meanwhile is left out, so no engine answers as a bot nobody made.
TEST_F(ChannelTurnTest, AMemberWhoseFolderWentWhileTheTurnRanIsLeftOut) {
  const std::string ana = make_bot("Ana");
  const std::string bruno = make_bot("Bruno");
  const std::string room = make_channel("Duo", {ana, bruno});
  // Several words, because a one-word answer would not be held.
  engine->answer(session(ana, room), "a slow answer");
  engine->hold(session(ana, room));

  auto turn = std::async(std::launch::async, [&] { return service->run_channel(room, "@ana @bruno hi", events); });
  ASSERT_TRUE(test_support::wait_for([&] { return engine->running(session(ana, room)); }));
  // Bruno's details were read when the turn began, so he is still in its member list; the check of
  // his folder just before his turn is what leaves him out.
  fs::remove_all(bots / bruno);
  engine->release();
  ASSERT_TRUE(turn.get());

  EXPECT_EQ(engine->sessions(), sessions_of({ana}, room));
  EXPECT_EQ(stored_lines(room), (std::vector<std::string>{"user - @ana @bruno hi", "bot ana a slow answer"}));
  // Nothing in the rest of the turn made his folder again.
  EXPECT_FALSE(fs::exists(bots / bruno));
}

TEST_F(ChannelTurnTest, ASecondMessageWhileTheChannelAnswersIsRefusedAndStoresNothing) {
  const std::string ana = make_bot("Ana");
  const std::string room = make_channel("Solo", {ana});
  engine->answer(session(ana, room), "slow answer here");
  engine->hold(session(ana, room));

  auto first = std::async(std::launch::async, [&] { return service->run_channel(room, "first", events); });
  ASSERT_TRUE(test_support::wait_for([&] { return engine->running(session(ana, room)); }));
  RecordingEvents second_events;
  // Called on the test's own thread while the first turn is held: it has to be refused at once,
  // since waiting for the channel would hang the test.
  auto second = service->run_channel(room, "second", second_events);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the channel is answering: wait until its reply is written");
  // The refusal comes before the message is stored or announced.
  EXPECT_TRUE(second_events.lines().empty());
  engine->release();
  ASSERT_TRUE(first.get());

  EXPECT_EQ(stored_lines(room), (std::vector<std::string>{"user - first", "bot ana slow answer here"}));
  EXPECT_TRUE(service->run_channel(room, "third", second_events)) << "the busy mark went with the turn";
}

TEST_F(ChannelTurnTest, AFailingMembersErrorIsStoredAndNeverReachesTheNextMembersTranscript) {
  use_router(routing::Everyone{0.9});
  const std::string ana = make_bot("Ana");
  const std::string bruno = make_bot("Bruno");
  const std::string room = make_channel("Duo", {ana, bruno});
  engine->fail(session(ana, room), "Ana's engine is down.");
  engine->answer(session(bruno, room), "I can help.");

  ASSERT_TRUE(service->run_channel(room, "anyone?", events));

  EXPECT_EQ(stored_lines(room), (std::vector<std::string>{"user - anyone?", "error ana Ana's engine is down.",
                                                          "bot bruno I can help."}));
  const auto messages = stored(room);
  EXPECT_EQ(activity_of(room, messages[1].id).state, ActivityOutcome::Failed);
  ASSERT_EQ(engine->turns().size(), 2u);
  const std::string bruno_prompt = engine->turns()[1].prompt;
  // The question is followed directly by the closing request, so Ana's failure left no line in
  // between, not even an empty one.
  EXPECT_NE(bruno_prompt.find("Pessoa: anyone?\n\nResponda"), std::string::npos) << bruno_prompt;
  EXPECT_EQ(bruno_prompt.find("down"), std::string::npos);

  // Neither the router nor the model ever sees an error note either.
  ASSERT_TRUE(service->run_channel(room, "and now?", events));
  const std::vector<RoutingQuestion> asked = router->asked();
  ASSERT_EQ(asked.size(), 2u);
  const auto& history = asked[1].history;
  // The router gets the earlier question and Bruno's reply. The failure is left out, and the new
  // question is not part of the history.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].text, "anyone?");
  EXPECT_EQ(history[1].from, "Bruno");
  // The last turn is Bruno's, so his prompt also holds the answer Ana gave just before him.
  const std::string later = engine->turns().back().prompt;
  EXPECT_EQ(later.find("down"), std::string::npos);
  EXPECT_NE(later.find("Bruno: I can help.\n\nPessoa: and now?\n\nAna: fine.\n\nResponda"), std::string::npos)
      << "a later member sees the answers before it: " << later;
}

TEST_F(ChannelTurnTest, BadMessagesAndUnknownChannelsAreRefusedBeforeAnythingIsStored) {
  const std::string ana = make_bot("Ana");
  const std::string room = make_channel("Room", {ana});
  // Both ends of the length rule and two unknown channels. "../room" is refused like a missing id
  // instead of being followed as a path.
  const struct {
    std::string channel;
    std::string text;
    std::string error;
  } cases[] = {
      {room, " \n\t ", "a message needs 1 to 4000 characters"},
      {room, std::string(4001, 'x'), "a message needs 1 to 4000 characters"},
      {"nope", "hello", "there is no channel with that id"},
      {"../room", "hello", "there is no channel with that id"},
  };
  for (const auto& c : cases) {
    auto ran = service->run_channel(c.channel, c.text, events);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.error);
  }
  EXPECT_TRUE(events.lines().empty());
  EXPECT_TRUE(stored(room).empty());
  // The limit itself is allowed: 4000 characters pass, and the four spaces around them are trimmed
  // before counting.
  EXPECT_TRUE(service->run_channel(room, "  " + std::string(4000, 'y') + "  ", events));
}

TEST_F(ChannelTurnTest, AConversationThatCannotBeReadEndsTheTurnWithoutIdleAndFreesTheChannel) {
  const std::string ana = make_bot("Ana");
  const std::string room = make_channel("Room", {ana});
  // A directory where the database file belongs makes the conversation impossible to open.
  fs::create_directory(folder(room) / "conversation.sqlite3");

  auto ran = service->run_channel(room, "hello", events);
  ASSERT_FALSE(ran);
  // Only the start is compared, since the rest comes from the failed database access.
  EXPECT_TRUE(ran.error().starts_with("could not read or write the conversation database: ")) << ran.error();
  EXPECT_TRUE(events.lines().empty());
  auto again = service->run_channel(room, "hello", events);
  ASSERT_FALSE(again);
  // The same error again, and not the one for a busy channel, shows that the failed turn gave up
  // its busy mark.
  EXPECT_EQ(again.error(), ran.error());
  EXPECT_TRUE(engine->turns().empty());
}

}  // namespace
}  // namespace tarn::bots
