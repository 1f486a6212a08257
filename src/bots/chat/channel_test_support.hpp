/*
 * Stands in for both outside parties of a channel turn, so tests can pause it at a known point and
 * compare exact sequences. A scripted answer is queued per session, taken when the turn starts,
 * then handed to the sink one word at a time; holding, releasing and stopping all meet at the wait
 * between two words. Each fake guards its state with its own mutex and gives out copies, because
 * the turn often runs on another thread than the assertions. Holds are set before the turn starts,
 * so that the test can wait for the pause rather than race it.
 */
#pragma once
// Fakes for channel turns: an engine whose members answer what each test
// scripts for their session (streamed word by word, optionally held after the
// first word until released or stopped), a router with a set decision that can
// be held, and an event sink that records what a turn announced, in order.

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bots/chat/channel_chat.hpp"
#include "bots/engines/bot_engine.hpp"
#include "bots/model/channel_routing.hpp"

namespace tarn::bots::testing_support {

// The mutex is not recursive and is free whenever the sink is called. A sink may call stop from
// inside delta, as the channel's own sink does, and would deadlock if it were held.
class ChannelEngine final : public BotEngine {
 public:
  // Holds copies, since the views passed to run_turn need not outlive the call.
  struct Turn {
    std::string session;
    std::string prompt;
  };
  struct Question {
    std::filesystem::path folder;
    std::string system_prompt;
    std::string message;
  };

  /// The next turn of `session` answers `text` (turns past the script answer "fine.").
  void answer(const std::string& session, std::string text) {
    std::lock_guard lock(mutex_);
    script_[session].push_back(std::move(text));
  }
  /// The next turn of `session` fails with `text`.
  void fail(const std::string& session, std::string text) {
    std::lock_guard lock(mutex_);
    // Failures share the queue with answers, so they play in the order scripted: a fail followed
    // by an answer makes the first turn fail and the second succeed.
    script_[session].push_back(std::unexpected(std::move(text)));
  }
  /// Turns of `session` stop after their first word until `release` or their stop.
  void hold(const std::string& session) {
    std::lock_guard lock(mutex_);
    held_.insert(session);
  }
  // Lifts the hold of every session at once, and later turns run freely until hold is called
  // again.
  void release() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  /// What every later one-shot question answers.
  void route_answer(std::expected<std::string, std::string> answer) {
    std::lock_guard lock(mutex_);
    // Unlike the scripted answers this one is not used up: it stays until replaced.
    route_answer_ = std::move(answer);
  }
  // True from the moment a turn is recorded until its streaming has ended. A turn scripted to fail
  // is not counted as running at any point.
  bool running(const std::string& session) {
    std::lock_guard lock(mutex_);
    return running_.contains(session);
  }
  std::vector<Turn> turns() {
    std::lock_guard lock(mutex_);
    return turns_;
  }
  std::vector<std::string> sessions() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Turn& turn : turns_) out.push_back(turn.session);
    return out;
  }
  std::vector<Question> questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }

  std::expected<TurnOutcome, std::string> run_turn(std::string_view session, std::string_view prompt,
                                                   DeltaSink& sink) override {
    const std::string key(session);
    std::expected<std::string, std::string> answer = std::string("fine.");
    {
      std::lock_guard lock(mutex_);
      turns_.push_back(Turn{key, std::string(prompt)});
      auto& script = script_[key];
      if (!script.empty()) {
        answer = std::move(script.front());
        script.pop_front();
      }
      // A scripted failure leaves before the session is marked as running, so it streams nothing
      // and a stop finds nothing to end.
      if (!answer) return std::unexpected(answer.error());
      running_.insert(key);
    }
    // Runs without the lock, which stream takes again for each word; otherwise stop and release
    // could not get in while the answer is held.
    TurnOutcome outcome = stream(key, *answer, sink);
    std::lock_guard lock(mutex_);
    running_.erase(key);
    // The stop belongs to this turn alone. Left in place, it would end the session's next turn
    // before its first word.
    stopped_.erase(key);
    return outcome;
  }
  std::expected<std::string, std::string> run_prompt(const std::filesystem::path& folder, std::string_view system_prompt,
                                                     std::string_view message) override {
    std::lock_guard lock(mutex_);
    questions_.push_back(Question{folder, std::string(system_prompt), std::string(message)});
    return route_answer_;
  }
  // Leaves a mark that stream reads before its next word, and wakes a held turn. With no running
  // turn it returns false and leaves no mark, so an early stop is lost and has to be repeated.
  bool stop(std::string_view session) override {
    std::lock_guard lock(mutex_);
    if (!running_.contains(std::string(session))) return false;
    stopped_.insert(std::string(session));
    changed_.notify_all();
    return true;
  }
  bool supports_private(std::string_view) override { return false; }
  // Draws on the same script and record as a plain turn; the flag and the image are ignored.
  std::expected<TurnOutcome, std::string> run_turn_with_image(std::string_view session, std::string_view prompt, bool,
                                                              const std::optional<TurnImage>&,
                                                              DeltaSink& sink) override {
    return run_turn(session, prompt, sink);
  }
  std::expected<TurnOutcome, std::string> run_private_turn(std::string_view session, std::string_view prompt, bool,
                                                           DeltaSink& sink) override {
    return run_turn(session, prompt, sink);
  }

 private:
  // Cuts after each space, so the pieces joined give the answer back exactly: "one two three" goes
  // out as "one ", "two " and "three".
  TurnOutcome stream(const std::string& key, const std::string& answer, DeltaSink& sink) {
    std::string written;
    std::size_t at = 0;
    while (at < answer.size()) {
      {
        std::unique_lock lock(mutex_);
        // The first word is not held back, so a test can see it arrive and know that the turn is
        // waiting. A one-word answer such as the default "fine." is therefore not held at all.
        if (at > 0) changed_.wait(lock, [&] { return !held_.contains(key) || stopped_.contains(key); });
        // A stopped turn keeps the words already sent and still counts as ok: stopping "one two
        // three" after its first word gives "one ".
        if (stopped_.contains(key)) return TurnOutcome{written, true, true};
      }
      std::size_t end = answer.find(' ', at);
      end = end == std::string::npos ? answer.size() : end + 1;
      const std::string piece = answer.substr(at, end - at);
      written += piece;
      sink.delta(piece);
      at = end;
    }
    return TurnOutcome{written, true, false};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<std::expected<std::string, std::string>>> script_;
  std::set<std::string> held_;
  std::set<std::string> running_;
  std::set<std::string> stopped_;
  std::vector<Turn> turns_;
  std::vector<Question> questions_;
  // Picks nobody, so a test that reaches model routing without setting an answer gets no replies.
  std::expected<std::string, std::string> route_answer_ = std::string(R"({"answer": []})");
};

// The decision is fixed at construction, so a test that needs another one makes a new router,
// whose list of questions then starts empty.
class FakeRouter final : public ChannelRouter {
 public:
  explicit FakeRouter(RoutingDecision decision) : decision_(std::move(decision)) {}
  /// Every later question waits in `decide` until `release`.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::vector<RoutingQuestion> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Records the question before waiting, so asked shows it while the decision is still held. The
  // wait gives up the mutex, which lets waiting and release in.
  RoutingDecision decide(const RoutingQuestion& question) override {
    std::unique_lock lock(mutex_);
    asked_.push_back(question);
    waiting_ = true;
    changed_.wait(lock, [&] { return !held_; });
    // When nothing is held, the flag rises and falls under one lock, so waiting returns true only
    // for a question that is really blocked.
    waiting_ = false;
    return decision_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  RoutingDecision decision_;
  std::vector<RoutingQuestion> asked_;
  bool held_ = false;
  bool waiting_ = false;
};

/// Each event as one line: "message <author> <speaker or -> <text>",
/// "status <phase> <author or -> [<waiting ids>]"; the pieces apart, per author.
class RecordingEvents final : public ChannelEvents {
 public:
  // Pieces are joined per author and kept out of the lines, so the expected lines do not depend on
  // how a reply was cut.
  void reply_delta(const std::string& author, const std::string& text) override {
    std::lock_guard lock(mutex_);
    deltas_[author] += text;
  }
  void status(const std::string& phase, const std::optional<std::string>& author,
              const std::vector<std::string>& waiting) override {
    // With bruno answering and two members behind him the line reads "status answering bruno
    // [carla,davi]"; with nobody it ends in "[]".
    std::string line = "status " + phase + " " + author.value_or("-") + " [";
    for (std::size_t i = 0; i < waiting.size(); ++i) line += (i > 0 ? "," : "") + waiting[i];
    std::lock_guard lock(mutex_);
    lines_.push_back(line + "]");
  }
  void message_added(const ChatMessage& message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back("message " + std::string(author_name(message.author)) + " " + message.speaker.value_or("-") +
                     " " + message.text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string deltas(const std::string& author) {
    std::lock_guard lock(mutex_);
    // An author not heard yet gives an empty string, so a test can poll this before the first
    // piece arrives.
    return deltas_[author];
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> deltas_;
};

}  // namespace tarn::bots::testing_support
