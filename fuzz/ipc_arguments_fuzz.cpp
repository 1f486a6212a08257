// Arguments from the page through the program's own dispatcher: every command
// answers exactly once with JSON, whatever the argument text. No shared service
// is registered, so a command stops after reading its arguments; the few that
// act without one (opening links, reading the system, writing prompt files)
// are not called.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_list.hpp"
#include "base/app_handle.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"
#include "ipc/dispatcher.hpp"

using tarn_fuzz::check;

namespace {

constexpr std::string_view kActWithoutService[] = {"app_info", "open_link", "list_shells", "write_agent_prompt"};

struct NoEvents final : tarn::EventSink {
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

struct NoChannels final : tarn::ChannelSink {
  bool send(std::uint32_t, std::span<const std::uint8_t>) override { return true; }
};

struct Program {
  tarn::StateRegistry state;
  tarn::Runtime runtime{tarn::Runtime::Options{.workers = 1, .blocking_threads = 1}};
  NoEvents events;
  NoChannels channels;
  tarn::AppHandle app{state, runtime, events, channels};
  tarn::ipc::Dispatcher dispatcher{app, tarn::command_list()};
  std::vector<std::string_view> commands;

  Program() {
    for (const tarn::ipc::CommandEntry* entry : tarn::command_list()) {
      bool acts = false;
      for (std::string_view name : kActWithoutService) acts = acts || entry->name == name;
      if (!acts) commands.push_back(entry->name);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Program* program = new Program();  // lives for the process: its pools serve every input
  if (size < 2) return 0;
  const std::string_view command = program->commands[data[0] % program->commands.size()];
  const std::string window = (data[1] & 1) ? "main" : "browser-page-1";
  std::string args(reinterpret_cast<const char*>(data) + 2, size - 2);

  auto answer = std::make_shared<std::promise<tarn::ipc::InvokeReply>>();
  auto reply = answer->get_future();
  tarn::ipc::Resolver resolver = [answer](tarn::ipc::InvokeReply r) { answer->set_value(std::move(r)); };
  const bool taken = program->dispatcher.invoke({std::string(command), std::move(args), window, nullptr}, resolver);
  check(taken, "a listed command is taken");
  check(reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready, "every call is answered");
  const tarn::ipc::InvokeReply got = reply.get();
  check(tarn_core::json::parse(got.json).has_value(), "the answer is JSON");
  return 0;
}
