// What the turn machine adds to each turn, over an engine that answers at
// once: the turns file, the conversation writes, the activity run and the
// locks. One benchmark answers each message at once on a free thread; the
// other queues a batch behind a held turn and times the run that answers it.
// Each turn reads the whole conversation for its history, so a turn costs a
// little more as the thread grows, as it does in use.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "bench_folder.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"

namespace {

namespace fs = std::filesystem;
using tarn::bots::BotChat;
using tarn::bots::NewBot;
namespace support = tarn::bots::testing_support;

struct Chat {
  std::shared_ptr<support::StreamingEngine> engine = std::make_shared<support::StreamingEngine>();
  std::shared_ptr<BotChat> chat;
  std::string bot;
  std::string thread = tarn::bots::bot_thread::new_thread_id();
  support::CollectingSink sink;

  Chat() {
    static int count = 0;
    const fs::path root = tarn_bench::bench_folder() / ("bots" + std::to_string(++count));
    auto made = tarn::bots::create_bot_folder(
        root, NewBot{.name = "Ana", .color = "sky", .provider = "claude", .instructions = "Help."});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
    bot = made->id;
    (void)tarn::bots::bot_thread::create_thread(root / bot, thread, "Bench");
    chat = std::make_shared<BotChat>(root, engine, std::make_shared<support::PlainPrompt>());
  }
  void send(int i) {
    auto sent = chat->submit(bot, thread, "turn-" + std::to_string(i), "A short question", std::nullopt, true, sink);
    if (!sent) {
      std::fprintf(stderr, "%s\n", sent.error().c_str());
      std::abort();
    }
  }
};

void BM_AnsweredTurn(benchmark::State& state) {
  Chat chat;
  int i = 0;
  for (auto _ : state) chat.send(i++);
}
BENCHMARK(BM_AnsweredTurn)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueuedTurns(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  Chat chat;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    chat.engine->hold();
    const int first = i++;
    auto run = std::async(std::launch::async, [&] { chat.send(first); });
    while (!chat.engine->running(tarn::bots::conversation_key(chat.bot, chat.thread))) std::this_thread::yield();
    for (int n = 0; n < batch; ++n) chat.send(i++);
    state.ResumeTiming();
    chat.engine->release();
    run.get();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueuedTurns)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
