#include "bots/engines/claude/claude_cli.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "bots/engines/claude/claude_args.hpp"
#include "bots/engines/claude/claude_failures.hpp"
#include "bots/engines/claude/claude_log.hpp"
#include "bots/engines/claude/claude_process.hpp"
#include "bots/engines/claude/engine_ledger.hpp"
#include "bots/engines/claude/claude_stream.hpp"
#include "bots/isolation/engine_shell.hpp"
#include "bots/isolation/home_layer.hpp"
#include "bots/isolation/made_repositories.hpp"
#include "bots/isolation/host_view.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "bots/mcp/mcp_config.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_skills.hpp"
#include "bots/store/execution_policy.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/hub_door.hpp"
#include "core/log.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::claude {

// An event repeating a whole kept answer must still be read.
static_assert(kMaxLineBytes > kMaxAnswerBytes + kAnswerCutNote.size());

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace process = tarn_core::process;

namespace {

// Linux's limit on one argument, its terminating NUL included.
constexpr std::size_t kMaxArgumentBytes = 131072;


ClaudeTurnError turn_io_error(std::string detail) { return {ClaudeTurnError::Kind::Io, std::move(detail)}; }

TurnOutcome failed_outcome(std::string text) { return TurnOutcome{std::move(text), false, false}; }

// The person's lines of what the turn's commands made in `projects` that
// gives git another repository to read: what the engine's shell noted in
// `run_folder`, then what is still there from `since` on, disarmed now.
std::vector<std::string> made_repository_lines(const fs::path& run_folder, const std::vector<fs::path>& projects,
                                               isolation::FileTime since) {
  std::vector<std::string> lines = isolation::take_made_repository_notes(run_folder);
  for (const fs::path& project : projects) {
    for (const isolation::MadeRepository& found : isolation::disarm_made_repositories(project, since)) {
      lines.push_back(isolation::person_line(found));
    }
  }
  return lines;
}

TurnOutcome interrupted_outcome() {
  return TurnOutcome{.text = std::string(kNoAnswer), .ok = false, .stopped = false, .interrupted = true};
}

std::string_view trim_trailing_space(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\f' || text.back() == '\v')) {
    text.remove_suffix(1);
  }
  return text;
}

// The one stream-json line that carries the prompt (and the image) on stdin.
std::string stdin_message_line(std::string_view prompt, const std::optional<TurnImage>& image) {
  json::Array content{json::Object{{"type", "text"}, {"text", prompt}}};
  if (image) {
    json::Object source{{"type", "base64"}, {"media_type", "image/png"}, {"data", image->base64_png}};
    content.emplace_back(json::Object{{"type", "image"}, {"source", std::move(source)}});
  }
  json::Object message{{"role", "user"}, {"content", std::move(content)}};
  json::Object line{{"type", "user"}, {"session_id", ""}, {"parent_tool_use_id", nullptr},
                    {"message", std::move(message)}};
  return json::write(line) + "\n";
}

// The hub session of a turn: the engine reads none of its events.
class IgnoredEvents final : public tarn_core::agents::HookSink {
 public:
  bool deliver(tarn_core::agents::HookEvent) override { return true; }
};

// Undoes a turn's registration on every path out of the turn.
class TurnRegistration {
 public:
  TurnRegistration(std::mutex& mutex, std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>>& turns,
                   std::condition_variable& changed, std::string key, std::shared_ptr<tarn_core::agents::HookHub> hub)
      : mutex_(mutex), turns_(turns), changed_(changed), key_(std::move(key)), hub_(std::move(hub)),
        flag_(std::make_shared<std::atomic<bool>>(false)) {
    // A token of its own, which ends with the turn.
    if (hub_) hub_->register_turn(key_, sink_);
    std::lock_guard lock(mutex_);
    turns_[key_] = flag_;
  }
  ~TurnRegistration() {
    {
      std::lock_guard lock(mutex_);
      // A later turn under the same key replaced the flag: its entry stays.
      if (auto found = turns_.find(key_); found != turns_.end() && found->second == flag_) turns_.erase(found);
    }
    changed_.notify_all();
    if (hub_) hub_->forget_session(key_, *sink_);
  }
  TurnRegistration(const TurnRegistration&) = delete;
  TurnRegistration& operator=(const TurnRegistration&) = delete;

  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

 private:
  std::mutex& mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>>& turns_;
  std::condition_variable& changed_;
  std::string key_;
  std::shared_ptr<tarn_core::agents::HookHub> hub_;
  std::shared_ptr<IgnoredEvents> sink_ = std::make_shared<IgnoredEvents>();
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace

std::string ClaudeTurnError::display() const {
  switch (kind) {
    case Kind::NotInstalled:
      return std::string(kNotInstalled);
    case Kind::TimedOut:
      return "Claude did not answer in time";
    case Kind::Io:
      return fmt::format("could not run the Claude CLI: {}", detail);
    case Kind::Bots:
      return detail;
  }
  return detail;
}

ClaudeCli::ClaudeCli(ClaudeCliOptions options) : options_(std::move(options)) {}

std::optional<fs::path> ClaudeCli::ledger() const {
  if (options_.bots_root.empty()) return std::nullopt;
  return options_.bots_root / ".engine-runs";
}

void ClaudeCli::end_left_runs() {
  const auto folder = ledger();
  if (!folder) return;
  if (const std::size_t ended = end_left_engines(*folder); ended > 0) {
    tarn_core::log::info(kLogTarget, "ended {} Claude Code program(s) that an earlier run left running", ended);
  }
}

void ClaudeCli::attach_app(ClaudeAppLink link) {
  std::lock_guard lock(link_mutex_);
  link_ = std::move(link);
}

std::optional<ClaudeAppLink> ClaudeCli::link() const {
  std::lock_guard lock(link_mutex_);
  return link_;
}

void ClaudeCli::attach_approvals(ClaudeApprovalLink link) {
  std::lock_guard lock(link_mutex_);
  approvals_ = std::move(link);
}

ClaudeApprovalLink ClaudeCli::approvals() const {
  std::lock_guard lock(link_mutex_);
  return approvals_;
}

void ClaudeCli::attach_mcp_relay(std::shared_ptr<mcp::McpRelay> relay) {
  std::lock_guard lock(link_mutex_);
  mcp_relay_ = std::move(relay);
}

std::shared_ptr<mcp::McpRelay> ClaudeCli::mcp_relay() const {
  std::lock_guard lock(link_mutex_);
  return mcp_relay_;
}

void ClaudeCli::attach_chatgpt(std::shared_ptr<ChatGptTurnHost> host) {
  std::lock_guard lock(link_mutex_);
  chatgpt_ = std::move(host);
}

std::shared_ptr<ChatGptTurnHost> ClaudeCli::chatgpt() const {
  std::lock_guard lock(link_mutex_);
  return chatgpt_;
}

std::expected<TurnOutcome, std::string> ClaudeCli::run_turn(std::string_view session, std::string_view prompt,
                                                            DeltaSink& sink) {
  return run_turn_with_image(session, prompt, false, std::nullopt, sink);
}

std::expected<TurnOutcome, std::string> ClaudeCli::run_private_turn(std::string_view session, std::string_view prompt,
                                                                    bool is_private, DeltaSink& sink) {
  return run_turn_with_image(session, prompt, is_private, std::nullopt, sink);
}

std::expected<TurnOutcome, std::string> ClaudeCli::run_turn_with_image(std::string_view session,
                                                                       std::string_view prompt, bool is_private,
                                                                       const std::optional<TurnImage>& image,
                                                                       DeltaSink& sink) {
  auto outcome = turn(session, prompt, is_private, image, sink);
  if (!outcome) return std::unexpected(outcome.error().display());
  return std::move(*outcome);
}

bool ClaudeCli::supports_private(std::string_view) { return false; }

void ClaudeCli::end_turns(std::chrono::milliseconds limit) {
  std::unique_lock lock(turns_mutex_);
  closing_ = true;
  // A program's run sees the end itself; a ChatGPT turn knows only its stop.
  for (const auto& [key, flag] : turns_) flag->store(true);
  runs_changed_.wait_for(lock, limit, [&] { return turns_.empty() && programs_ == 0; });
}

bool ClaudeCli::stop(std::string_view session) {
  const auto ref = bot_bridge::parse_bot_session_key(session);
  const std::string key = ref ? bot_bridge::fmt_bot_session_key(*ref) : std::string(session);
  std::lock_guard lock(turns_mutex_);
  const auto found = turns_.find(key);
  if (found == turns_.end()) return false;
  found->second->store(true);
  return true;
}

std::expected<TurnOutcome, ClaudeTurnError> ClaudeCli::turn(std::string_view session, std::string_view prompt,
                                                            bool is_private, const std::optional<TurnImage>& image,
                                                            DeltaSink& sink) {
  if (is_private) return failed_outcome(std::string(kPrivateTurnRefused));
  const auto ref = bot_bridge::parse_bot_session_key(session);
  // A turn never makes a bot folder: a bot deleted while its turn waited
  // would come back as the default bot.
  const std::expected<fs::path, std::string> bot_dir =
      ref ? existing_bot_dir(options_.bots_root, ref->bot_id) : std::unexpected(std::string(kNoBotWithThatId));
  if (!bot_dir) return std::unexpected(ClaudeTurnError{ClaudeTurnError::Kind::Bots, bot_dir.error()});
  auto settings = read_bot_json(*bot_dir);
  if (!settings) return std::unexpected(turn_io_error(settings.error()));
  if (options_.headless && settings->provider != "claude") {
    return failed_outcome("The enrolled provider is not available on this host.");
  }
  if (image && image->provider != settings->provider) {
    return failed_outcome("The bot's provider changed. Attach the image again to send it to the new provider.");
  }
  if (settings->provider != "claude" && settings->provider != "chatgpt") {
    return failed_outcome(fmt::format("This bot answers with {}, which Tarn cannot reach yet.", settings->provider));
  }

  const auto app = link();
  TurnRegistration registration(turns_mutex_, turns_, runs_changed_, bot_bridge::fmt_bot_session_key(*ref),
                                app ? app->hub : nullptr);
  // Registered first, so that end_turns either sees this turn or it sees the end.
  if (closing_) return interrupted_outcome();
  if (settings->provider == "chatgpt") {
    const auto host = chatgpt();
    if (!host) return failed_outcome(std::string(kChatGptUnavailable));
    TurnOutcome outcome = host->run_turn(ChatGptTurn{.session = bot_bridge::fmt_bot_session_key(*ref),
                                                     .ref = *ref,
                                                     .bot_dir = *bot_dir,
                                                     .settings = std::move(*settings),
                                                     .prompt = std::string(prompt),
                                                     .image = image,
                                                     .stop = registration.flag()},
                                         sink);
    // Stopped by Tarn's end, not by the person.
    if (outcome.stopped && closing_) return interrupted_outcome();
    return outcome;
  }
  auto instructions = read_text_file(*bot_dir / "INSTRUCTIONS.md");
  if (!instructions) return std::unexpected(turn_io_error(instructions.error()));
  const bool automatic = bot_bridge::session_is_automatic(*ref);
  ClaudeRunConfig config;
  if (!options_.headless) {
    auto prepared = prepare_run_config(session, *bot_dir, *settings, automatic);
    if (!prepared) return std::unexpected(prepared.error());
    config = std::move(*prepared);
  }
  config.owner_key = bot_bridge::owner_text(*ref);
  config.stop_flag = registration.flag();
  choose_host_view(config, *bot_dir);
  // The hook asks the gate under the session key for as long as the turn runs, however it ends.
  std::unique_ptr<approvals::McpGate::Registration> gate_registration;
  if (const auto gate = approvals().gate; gate && app && app->hub && carries_gate_hook(config)) {
    const auto offered = [&](const std::string& server,
                             const json::Value& entry) -> std::optional<std::set<std::string>> {
      auto listed = mcp::probe_server(*bot_dir, entry);
      if (!listed) {
        tarn_core::log::info(kLogTarget, "the tools of MCP server {} could not be listed, so each of its calls asks: {}",
                             server, listed.error());
        return std::nullopt;
      }
      return std::set<std::string>(listed->begin(), listed->end());
    };
    gate_registration = gate->register_turn(bot_bridge::fmt_bot_session_key(*ref),
                                            turn_checks(config, ref->bot_id, offered), command_check(config),
                                            tool_call_of(config));
  }
  // The relays reach the servers only while the turn runs; its end stops them.
  // Each call passes the gate again there, whatever reached the relay.
  std::unique_ptr<mcp::McpRelay::Registration> relay_registration;
  if (const auto relay = mcp_relay(); relay && config.relay_program && !config.servers.empty()) {
    const std::string key = bot_bridge::fmt_bot_session_key(*ref);
    mcp::RelayTurn admitted{.bot = ref->bot_id, .bot_dir = *bot_dir, .servers = {}, .check = {}};
    for (const auto& [name, entry] : config.servers) {
      // Without the gate's checks a gated server is nobody's to answer for.
      if (gate_registration || !config.gated_servers.contains(name)) admitted.servers.emplace(name, entry);
    }
    if (gate_registration) {
      admitted.check = [gate = approvals().gate, key](const std::string& server, const std::string& tool,
                                                      const json::Value& arguments) {
        return gate->admit_relayed_call(key, server, tool, arguments);
      };
    }
    relay_registration = relay->register_turn(key, std::move(admitted));
  }
  const std::string system = system_prompt(config, *bot_dir, *instructions, !ref->is_channel);
  auto outcome = run_program(*bot_dir, config, system, prompt, image, settings->model, sink);
  if (outcome && !outcome->ok && !outcome->stopped) outcome->text = failure_sentence(outcome->text);
  return outcome;
}

std::expected<ClaudeRunConfig, ClaudeTurnError> ClaudeCli::prepare_run_config(std::string_view session,
                                                                              const fs::path& bot_dir,
                                                                              const BotSettings& settings,
                                                                              bool automatic) {
  ClaudeRunConfig config;
  config.automatic = automatic;
  const auto ref = bot_bridge::parse_bot_session_key(session);
  if (ref) config.owner_key = bot_bridge::owner_text(*ref);
  json::Object servers;
  // A Worktree-only bot acts on projects through isolated task commands and
  // its workers: no command patterns or project folders of its own.
  bool isolated = false;
  if (!automatic) {
    auto mode = execution_mode_of(options_.bots_root, ref ? ref->bot_id : bot_dir.filename().string());
    if (!mode) return std::unexpected(ClaudeTurnError{ClaudeTurnError::Kind::Io, std::move(mode.error())});
    isolated = *mode == ExecutionMode::Worktree;
    auto stored = read_mcp_json(bot_dir);
    if (!stored) return std::unexpected(ClaudeTurnError{ClaudeTurnError::Kind::Bots, std::move(stored.error())});
    servers = std::move(*stored);
    if (!isolated) config.command_patterns = settings.commands;
    config.skill_tool = has_skills(bot_dir);
  }
  config.bot_id = ref ? ref->bot_id : bot_dir.filename().string();
  if (const auto app = link()) {
    if (app->hub && ref) config.hub_env = app->hub->agent_env(bot_bridge::fmt_bot_session_key(*ref));
    if (!app->tarn_ide.empty()) {
      config.tool_program = app->tarn_ide;
      config.gate_program = app->tarn_ide;
      // The servers run under Tarn, reached through the hub: the engine
      // holds neither their secrets nor their processes.
      if (mcp_relay() && !config.hub_env.empty()) config.relay_program = app->tarn_ide;
    }
    if (!automatic && !isolated && app->project_folder) {
      for (const auto& grant : settings.projects) {
        if (auto folder = app->project_folder(grant.id)) config.project_folders.push_back(std::move(*folder));
      }
    }
    config.skill_tool = !automatic;
  }
  // In Ask mode Tarn's own actions pass the person's approval, which only a
  // runnable hook can ask for. A trigger's turn has nobody to ask: its tools
  // are the narrowed trigger tools, which its rule already authorised.
  const bool hook_runs = config.gate_program.has_value() && !config.hub_env.empty();
  const auto rules = approvals().rules;
  admit_servers(config, servers,
                gating_rules(settings.approval_mode, servers, rules.get(), ref ? ref->bot_id : std::string()),
                hook_runs);
  if (settings.approval_mode == ApprovalMode::Ask && hook_runs && !automatic) {
    config.gated_servers.emplace(kActionsServerName, GateRule{});
  }
  return config;
}

std::string ClaudeCli::system_prompt(const ClaudeRunConfig& config, const fs::path& bot_dir,
                                     std::string_view instructions, bool in_thread) const {
  std::string text = prompt_head(config, instructions);
  if (!options_.prompt_tail) return text;
  const bool guided = in_thread && !config.automatic;
  return options_.prompt_tail(std::move(text), guided ? options_.catalogue_guide : std::nullopt, bot_dir);
}

std::string ClaudeCli::prompt_head(const ClaudeRunConfig& config, std::string_view instructions) const {
  if (config.automatic || options_.headless) {
    std::string text = std::string(kAutomationPrompt) + std::string(instructions);
    if (config.tool_program) {
      const json::Array tools = options_.trigger_tools ? options_.trigger_tools() : json::Array{};
      text += fmt::format(
          "\n\nCall an automation tool only as \"{}\" --cli <tool> '<arguments as JSON>'. Use only these "
          "definitions: {}",
          config.tool_program->string(), json::write(tools));
    } else {
      text += "\n\nThis host can only produce a text report. It has no tools.";
    }
    return text;
  }
  std::string text = options_.base_prompt;
  if (!text.empty()) text += "\n\n";
  text += tarn_core::text::trim(instructions);
  return std::string(trim_trailing_space(text));
}

std::expected<std::string, std::string> ClaudeCli::run_prompt(const fs::path& folder, std::string_view system_prompt,
                                                              std::string_view message) {
  std::error_code ec;
  if (fs::equivalent(folder.parent_path(), options_.bots_root, ec)) {
    if (auto settings = read_bot_json(folder); settings && settings->provider == "chatgpt") {
      const auto host = chatgpt();
      if (!host) return std::unexpected(std::string(kChatGptUnavailable));
      return host->run_prompt(folder, *settings, system_prompt, message);
    }
  }
  class Quiet final : public DeltaSink {
   public:
    void delta(std::string_view) override {}
  } quiet;
  ClaudeRunConfig config;
  choose_host_view(config, folder);
  auto outcome = run_program(folder, config, system_prompt, message, std::nullopt, std::nullopt, quiet);
  if (!outcome) return std::unexpected(outcome.error().display());
  if (!outcome->ok) return std::unexpected(failure_sentence(outcome->text));
  return std::move(outcome->text);
}

std::expected<TurnOutcome, ClaudeTurnError> ClaudeCli::run_program(const fs::path& bot_dir,
                                                                   const ClaudeRunConfig& config,
                                                                   std::string_view system_prompt,
                                                                   std::string_view prompt,
                                                                   const std::optional<TurnImage>& image,
                                                                   const std::optional<std::string>& model,
                                                                   DeltaSink& sink) {
  const json::Array tools = options_.bot_tools ? options_.bot_tools(bot_dir.filename().string()) : json::Array{};
  auto files = prepare_run_folder(options_.home, bot_dir, config, system_prompt, options_.headless, tools);
  if (!files) return std::unexpected(turn_io_error(files.error()));
  TurnArgsInput args{std::string(prompt), PromptInput::Argument, *files, model, options_.headless};
  if (image || prompt.size() >= kMaxArgumentBytes) args.input = PromptInput::StreamJson;

  process::Command command;
  command.program = options_.program;
  command.cwd = files->work;
  auto door = enter_host_view(command, bot_dir, *files, config);
  if (!door) return std::unexpected(std::move(door.error()));
  if (options_.headless) {
    command.inherit_env = false;
    command.apply_child_env_edit = false;
    command.env.set = {{"HOME", options_.home.string()},
                       {"CLAUDE_CONFIG_DIR", (options_.home / ".claude").string()},
                       {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                       {"LANG", "C.UTF-8"}};
  } else {
    command.env.set.insert(command.env.set.begin(), config.hub_env.begin(), config.hub_env.end());
  }

  // Counted while it runs: end_turns waits for it.
  struct Counted {
    explicit Counted(ClaudeCli& owner) : cli(owner) {
      std::lock_guard lock(cli.turns_mutex_);
      ++cli.programs_;
    }
    ~Counted() {
      {
        std::lock_guard lock(cli.turns_mutex_);
        --cli.programs_;
      }
      cli.runs_changed_.notify_all();
    }
    ClaudeCli& cli;
  } counted(*this);
  StreamReader reader(sink);
  // The sandbox's own words come first, when the turn runs under its host view.
  const std::vector<std::string> lead = command.args;
  // What the view runs is the engine; without one, the command itself.
  const std::string engine_program = config.host_view && !lead.empty() ? lead.back() : command.program;
  std::size_t lines = 0;
  std::string error_tail;
  auto run = [&](const TurnArgsInput& input) {
    command.args = lead;
    for (std::string& arg : claude_turn_args(config, input)) command.args.push_back(std::move(arg));
    std::optional<std::string> stdin_line;
    if (input.input == PromptInput::StreamJson) stdin_line = stdin_message_line(prompt, image);
    return supervise_claude(
        command, stdin_line, config.stop_flag.get(), options_.time_limit,
        [&](std::string_view line) {
          ++lines;
          reader.line(line);
        },
        ledger(), [&] { reader.overlong_line(); }, [&] { return reader.result().has_value(); }, &closing_,
        &error_tail);
  };
  const isolation::FileTime since = isolation::file_time_now();
  auto ended = run(args);
  // The arguments and environment together can pass the system's limit even
  // when the prompt alone fits in one argument.
  if (!ended && ended.error().code == std::errc::argument_list_too_long && args.input == PromptInput::Argument) {
    args.input = PromptInput::StreamJson;
    ended = run(args);
  }
  // A view that was killed could not take its stand-ins away: they go now.
  if (config.host_view) isolation::stand_ins::sweep(options_.isolation.stand_in_records);
  // What the turn's commands made that gives git another repository to
  // read: what the engine's shell disarmed, and what a command it could not
  // follow to its end made, disarmed now. The person is told in the reply.
  std::string disarmed;
  if (config.host_view) {
    for (std::string& line : made_repository_lines(files->system_prompt.parent_path(), config.project_folders, since)) {
      tarn_core::log::warn(kLogTarget, "bot {}: {}", config.bot_id, line);
      disarmed += (disarmed.empty() ? "" : "\n") + line;
    }
  }
  const auto told = [&](TurnOutcome outcome) {
    if (!disarmed.empty()) outcome.text += (outcome.text.empty() ? "" : "\n\n") + disarmed;
    return outcome;
  };
  if (!ended) {
    if (ended.error().kind == process::ErrorKind::NotFound) {
      return std::unexpected(ClaudeTurnError{ClaudeTurnError::Kind::NotInstalled, {}});
    }
    return std::unexpected(turn_io_error(ended.error().message));
  }
  switch (*ended) {
    case RunEnd::TimedOut:
      return std::unexpected(ClaudeTurnError{ClaudeTurnError::Kind::TimedOut, {}});
    case RunEnd::Stopped:
      // end_turns sets the stop flags too: a stop that came with the end is the end's.
      if (closing_) return told(interrupted_outcome());
      return told(TurnOutcome{reader.reply(), true, true});
    case RunEnd::Closing:
      return told(interrupted_outcome());
    case RunEnd::Killed:
      if (auto outcome = reader.outcome()) return told(std::move(*outcome));
      return told(interrupted_outcome());
    case RunEnd::Exited:
      break;
  }
  if (auto outcome = reader.outcome()) return told(std::move(*outcome));
  // Not one line: the engine never started, and the person is told why.
  if (lines == 0) {
    std::string why = not_started_sentence(engine_program, error_tail, config.host_view);
    tarn_core::log::warn(kLogTarget, "bot {}: {}", config.bot_id, why);
    return told(failed_outcome(std::move(why)));
  }
  return told(failed_outcome(std::string(kNoAnswer)));
}

void ClaudeCli::choose_host_view(ClaudeRunConfig& config, const fs::path& bot_dir) const {
  if (options_.headless || options_.private_folders.empty()) return;
  // A machine that made the view once makes it again: only a refusal is asked
  // again, so installing Bubblewrap needs no restart.
  if (!host_view_ready_.load()) {
    const isolation::HostView probe{
        .hidden = options_.private_folders, .layer = options_.bots_root / ".layer-probe", .folder = "/"};
    if (auto ready = isolation::probe_host_view(probe, options_.isolation); !ready) {
      if (!config.command_patterns.empty()) {
        tarn_core::log::warn(kLogTarget, "bot {} runs none of its commands: {}", config.bot_id, ready.error().text);
        config.command_patterns.clear();
        config.commands_off = std::move(ready.error().text);
      }
      return;
    }
    host_view_ready_.store(true);
  }
  config.host_view = true;
  // Its commands run apart from the engine, whose door they would share,
  // only where the engine can name its shell prefix.
  const fs::path run_folder = bot_dir / ".run" / run_key(config.owner_key);
  if (config.gate_program && !config.command_patterns.empty() &&
      !isolation::engine_shell_nameable(run_folder, *config.gate_program)) {
    config.command_patterns.clear();
    config.commands_off = fmt::format("{} or {} holds a space, where the engine cannot run the bot's commands apart "
                                      "from itself.",
                                      run_folder.string(), config.gate_program->string());
    tarn_core::log::warn(kLogTarget, "bot {} runs none of its commands: {}", config.bot_id, *config.commands_off);
  }
}

std::expected<std::unique_ptr<tarn_core::agents::HubDoor>, ClaudeTurnError> ClaudeCli::enter_host_view(
    process::Command& command, const fs::path& bot_dir, const RunFiles& files, const ClaudeRunConfig& config) const {
  if (!config.host_view) return nullptr;
  // The sandbox looks the program up itself, which would hide a missing one.
  std::optional<fs::path> program = fs::path(command.program);
  if (command.program.find('/') == std::string::npos) program = process::find_on_path(command.program);
  std::error_code ec;
  if (program) program = fs::canonical(*program, ec);
  if (!program || ec) return std::unexpected(ClaudeTurnError{ClaudeTurnError::Kind::NotInstalled, {}});
  // Its commands see the home through the bot's own layer, laid out in the
  // run folder, which they do not see.
  isolation::HostView view{.hidden = options_.private_folders,
                           .shown = {files.system_prompt.parent_path(), bot_dir / ".claude" / "skills", *program},
                           .writable = {files.work},
                           .layer = isolation::home_layer::layer_of(bot_dir),
                           .commands_home = isolation::commands_home(files.system_prompt.parent_path()),
                           .folder = files.work,
                           .nestable = true};
  // The view has temporary folders of its own: a program kept in one is
  // shown with what lies beside it, which a script that starts it there runs.
  for (const char* temporary : {"/tmp", "/var/tmp"}) {
    const fs::path folder = program->parent_path();
    const fs::path root = fs::weakly_canonical(temporary, ec);
    if (!ec && folder != root && folder.string().starts_with(root.string() + "/")) view.shown.push_back(folder);
  }
  // The view is sealed: its hooks, relays and tool calls reach the hub
  // through a door of the turn's own instead of the hub's socket.
  std::unique_ptr<tarn_core::agents::HubDoor> door;
  for (const auto& [name, value] : config.hub_env) {
    if (name != tarn_core::agents::hub_address::kSocketVar) continue;
    auto opened = tarn_core::agents::HubDoor::open(files.system_prompt.parent_path() / "door", value);
    if (!opened) return std::unexpected(turn_io_error(std::move(opened.error())));
    door = std::move(*opened);
    view.writable.push_back(door->folder());
    command.env.set.emplace_back(tarn_core::agents::hub_address::kDoorVar, door->folder().string());
    // The engine's commands run in a view of their own inside this one, out
    // of the door's and the engine's reach; its hook and admitted tool calls
    // run beside it.
    if (!config.gate_program || !isolation::engine_shell_nameable(files.system_prompt.parent_path(),
                                                                   *config.gate_program)) {
      continue;  // then the turn runs no command of the bot's own
    }
    auto prefix = isolation::place_engine_shell(files.system_prompt.parent_path(), *config.gate_program,
                                                options_.isolation.sandbox);
    if (!prefix) return std::unexpected(turn_io_error(std::move(prefix.error())));
    command.env.set.emplace_back("CLAUDE_CODE_SHELL_PREFIX", prefix->string());
  }
  view.writable.insert(view.writable.end(), config.project_folders.begin(), config.project_folders.end());
  // What each command made in the projects that gives git another
  // repository to read is disarmed as it ends, and noted for the turn.
  const fs::path run_folder = files.system_prompt.parent_path();
  if (auto written = isolation::write_turn_projects(run_folder, config.project_folders); !written) {
    return std::unexpected(turn_io_error(std::move(written.error())));
  }
  view.writable.push_back(isolation::notes_folder(run_folder));
  auto line = isolation::host_view_args(view, options_.isolation);
  if (!line) return std::unexpected(turn_io_error(std::move(line.error().text)));
  command.program = line->front();
  command.args.assign(line->begin() + 1, line->end());
  command.args.push_back(program->string());
  return door;
}

}  // namespace tarn::bots::claude
